#include "os/Paths.h"

#include <windows.h>

namespace os {

namespace {

// Walks `path` a character at a time, as the ANSI code page reads it: calls `found(i)` for every
// separator.
template <typename Found> void EachSeparator(const std::string& path, std::size_t end, Found found)
{
    for (std::size_t i = 0; i < end && i < path.size(); ++i) {
        const char c = path[i];
        if (c == '\\' || c == '/')
            found(i);
        else if (::IsDBCSLeadByte(static_cast<BYTE>(c)))
            ++i;  // its second byte may look like a backslash, and is none
    }
}

}  // namespace

bool IsSeparatorAt(const std::string& path, std::size_t at)
{
    bool separator = false;
    EachSeparator(path, at + 1, [&](std::size_t i) { separator = i == at; });
    return separator;
}

std::size_t LastSeparator(const std::string& path)
{
    std::size_t last = std::string::npos;
    EachSeparator(path, path.size(), [&](std::size_t i) { last = i; });
    return last;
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
