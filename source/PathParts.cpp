#include "source/PathParts.h"

#include "os/Paths.h"

#include <filesystem>

std::string DirectoryPart(const std::string& path)
{
    const auto separator = os::LastSeparator(path);
    return separator == std::string::npos ? path : path.substr(0, separator + 1);
}

std::string FolderPrefix(const std::string& path)
{
    return os::LastSeparator(path) == std::string::npos ? "" : DirectoryPart(path);
}

std::string NamePart(const std::string& path)
{
    const auto separator = os::LastSeparator(path);
    return separator == std::string::npos ? path : path.substr(separator + 1);
}

std::string FolderOf(const std::string& path)
{
    const std::string folder = std::filesystem::path(path).parent_path().string();
    return folder.empty() ? "." : folder;
}
