#include "os/Text.h"

#include "os/windows/Native.h"

#include <windows.h>

namespace os {

namespace {

// The UTF-16 of `text` in the ANSI code page; false where a character does not read back as itself.
bool InCodePage(const std::wstring& wide, std::string& bytes)
{
    bytes.clear();
    if (wide.empty())
        return true;
    const int size = static_cast<int>(wide.size());
    // Where the system's ANSI code page is UTF-8 (a choice Windows offers), the call takes neither the
    // flag nor the report of a substitution, and fails with either; the reading back still tells.
    const bool utf8 = ::GetACP() == CP_UTF8;
    const DWORD flags = utf8 ? 0 : WC_NO_BEST_FIT_CHARS;
    BOOL substituted = FALSE;
    BOOL* reported = utf8 ? nullptr : &substituted;
    const int n = ::WideCharToMultiByte(CP_ACP, flags, wide.data(), size, nullptr, 0, nullptr, reported);
    if (n <= 0 || substituted)
        return false;
    bytes.resize(static_cast<std::size_t>(n));
    if (::WideCharToMultiByte(CP_ACP, flags, wide.data(), size, bytes.data(), n, nullptr, reported) != n || substituted)
        return false;
    // A code page may map two characters to one byte; only one that reads back is kept.
    std::wstring back(static_cast<std::size_t>(n), L'\0');
    back.resize(static_cast<std::size_t>(::MultiByteToWideChar(CP_ACP, 0, bytes.data(), n, back.data(), n)));
    return back == wide;
}

// The first character of `wide` that the code page has no place for, in UTF-8.
std::string FirstLacking(const std::wstring& wide)
{
    std::string ignored;
    for (std::size_t i = 0; i < wide.size(); ++i) {
        const std::size_t length = IS_HIGH_SURROGATE(wide[i]) && i + 1 < wide.size() ? 2 : 1;
        const std::wstring character = wide.substr(i, length);
        if (!InCodePage(character, ignored))
            return windows::TextOf(character);
        i += length - 1;
    }
    return {};
}

}  // namespace

std::string TextOfFile(std::string_view bytes)
{
    if (bytes.empty())
        return {};
    const int size = static_cast<int>(bytes.size());
    std::wstring wide(bytes.size(), L'\0');  // never more characters than bytes
    wide.resize(static_cast<std::size_t>(::MultiByteToWideChar(CP_ACP, 0, bytes.data(), size, wide.data(), size)));
    return windows::TextOf(wide);
}

bool FileTextOf(const std::string& text, std::string& bytes, std::string& lacking)
{
    lacking.clear();
    const std::wstring wide = windows::WideText(text);
    if (InCodePage(wide, bytes))
        return true;
    lacking = FirstLacking(wide);
    return false;
}

std::string FileTextName()
{
    return "the ANSI code page " + std::to_string(::GetACP());
}

std::size_t CharacterLength(std::string_view text, std::size_t at)
{
    const std::size_t length = windows::SequenceLength(static_cast<unsigned char>(text[at]));
    std::size_t taken = 1;
    while (taken < length && at + taken < text.size() && (static_cast<unsigned char>(text[at + taken]) & 0xC0) == 0x80)
        ++taken;
    return taken;
}

}  // namespace os
