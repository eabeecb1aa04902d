#include "os/Paths.h"

namespace os {

bool IsSeparatorAt(const std::string& path, std::size_t at)
{
    return at < path.size() && (path[at] == '\\' || path[at] == '/');
}

std::size_t LastSeparator(const std::string& path)
{
    return path.find_last_of("\\/");
}

std::string FolderPart(const std::string& path)
{
    const std::size_t separator = LastSeparator(path);
    if (separator != std::string::npos)
        return path.substr(0, separator + 1);
    return path.size() >= 2 && path[1] == ':' ? path.substr(0, 2) : "";
}

std::string Separator()
{
    return "\\";
}

std::string InFolder(const std::string& folder, const std::string& name)
{
    const bool parted = !folder.empty() && LastSeparator(folder) == folder.size() - 1;
    return parted ? folder + name : folder + Separator() + name;
}

}  // namespace os
