#include "os/Paths.h"

#include "os/windows/Native.h"

#include <algorithm>
#include <cwctype>
#include <string_view>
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
    std::wstring wide(name.size(), L'\0');
    const int n =
        ::MultiByteToWideChar(CP_UTF8, 0, name.data(), static_cast<int>(name.size()), wide.data(), static_cast<int>(wide.size()));
    wide.resize(static_cast<std::size_t>(std::max(n, 0)));
    for (wchar_t& c : wide)
        if (c < 0x20 || c == 0x7F || std::wstring_view(L"<>:\"/\\|?*").find(c) != std::wstring_view::npos)
            c = L'_';
    if (!wide.empty() && (wide.back() == L'.' || wide.back() == L' '))
        wide.back() = L'_';
    if (IsDeviceName(wide))
        wide.insert(0, 1, L'_');
    std::string file(wide.size() * 2 + 1, '\0');
    const int made = ::WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), static_cast<int>(wide.size()), file.data(),
                                           static_cast<int>(file.size()), "_", nullptr);
    file.resize(static_cast<std::size_t>(std::max(made, 0)));
    return file;
}

}  // namespace os
