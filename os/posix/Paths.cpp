#include "os/Paths.h"

namespace os {

bool IsSeparatorAt(const std::string& path, std::size_t at)
{
    return at < path.size() && path[at] == '/';
}

std::size_t LastSeparator(const std::string& path)
{
    return path.rfind('/');
}

std::string FolderPart(const std::string& path)
{
    const std::size_t separator = LastSeparator(path);
    return separator == std::string::npos ? "" : path.substr(0, separator + 1);
}

std::string Separator()
{
    return "/";
}

std::string InFolder(const std::string& folder, const std::string& name)
{
    const bool parted = !folder.empty() && LastSeparator(folder) == folder.size() - 1;
    return parted ? folder + name : folder + Separator() + name;
}

std::string FileNameOfEntry(const std::string& name)
{
    std::string file = name;
    for (char& c : file)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F || c == '/')
            c = '_';
    return file;
}

}  // namespace os
