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

}  // namespace os
