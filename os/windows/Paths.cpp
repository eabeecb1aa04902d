#include "os/Paths.h"

#include "os/windows/Native.h"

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

std::string EntryName(const std::string& name)
{
    // Listed names are those the code page spells: the conversion cannot fail for them.
    std::wstring wide;
    if (!windows::Wide(name, wide))
        return name;
    std::string utf8(wide.size() * 3, '\0');
    utf8.resize(static_cast<std::size_t>(::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                                               utf8.data(), static_cast<int>(utf8.size()), nullptr, nullptr)));
    return utf8;
}

}  // namespace os
