#include "source/PathParts.h"

#include "os/Paths.h"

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
    const auto separator = os::LastSeparator(path);
    if (separator == std::string::npos)
        return ".";
    // Without the separators after the folder's name; a root ("/", "C:\") keeps its own.
    std::string folder = path.substr(0, separator + 1);
    while (folder.size() > 1 && os::IsSeparatorAt(folder, folder.size() - 1) && folder[folder.size() - 2] != ':')
        folder.pop_back();
    return folder;
}
