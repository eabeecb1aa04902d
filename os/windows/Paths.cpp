#include "os/Paths.h"

#include "os/windows/Native.h"

#include <algorithm>
#include <cwctype>
#include <string_view>
#include <windows.h>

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

namespace {

// Whether `wide` names a device wherever it stands (CON, NUL, COM1, ...), an extension after it or not.
bool IsDeviceName(const std::wstring& wide)
{
    std::wstring base = wide.substr(0, wide.find(L'.'));
    while (!base.empty() && base.back() == L' ')
        base.pop_back();
    for (wchar_t& c : base)
        c = static_cast<wchar_t>(::towupper(c));
    for (const wchar_t* device : {L"CON", L"PRN", L"AUX", L"NUL"})
        if (base == device)
            return true;
    return base.size() == 4 && (base.starts_with(L"COM") || base.starts_with(L"LPT")) && base[3] >= L'1' && base[3] <= L'9';
}

}  // namespace

std::string FileNameOfEntry(const std::string& name)
{
    std::wstring wide = windows::WideText(name);
    for (wchar_t& c : wide)
        if (c < 0x20 || c == 0x7F || std::wstring_view(L"<>:\"/\\|?*").find(c) != std::wstring_view::npos)
            c = L'_';
    if (!wide.empty() && (wide.back() == L'.' || wide.back() == L' '))
        wide.back() = L'_';
    if (IsDeviceName(wide))
        wide.insert(0, 1, L'_');
    return windows::TextOf(wide);
}

}  // namespace os
