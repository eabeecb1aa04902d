#include "os/windows/Native.h"

#include <aclapi.h>
#include <cstring>
#include <string_view>
#include <vector>

namespace os::windows {

namespace {

// NT statuses whose Win32 errors would blur what the core tells apart: a name marked for deletion,
// which is as good as gone, would read as access denied; one reparse point has no Win32 error.
constexpr NTSTATUS StatusDeletePending = static_cast<NTSTATUS>(0xC0000056);
constexpr NTSTATUS StatusReparsePointEncountered = static_cast<NTSTATUS>(0xC000050B);

}  // namespace

Error LastError(const char* call)
{
    return ErrorOfCode(::GetLastError(), call);
}

Error ErrorOfStatus(NTSTATUS status, const char* call)
{
    if (status == StatusDeletePending)
        return ErrorOfCode(DeletePending, call);
    if (status == StatusReparsePointEncountered)
        return ErrorOfCode(ReparsePointEncountered, call);
    const ULONG error = ::RtlNtStatusToDosError(status);
    return error == ERROR_MR_MID_NOT_FOUND ? Error(static_cast<int>(status), call) : ErrorOfCode(error, call);
}

namespace {

// UTF-8 to UTF-16 and back, failing on what does not convert exactly where `strict`.
bool ToWide(const std::string& text, std::wstring& wide, bool strict)
{
    wide.clear();
    if (text.empty())
        return true;
    const int size = static_cast<int>(text.size());
    const DWORD flags = strict ? MB_ERR_INVALID_CHARS : 0;
    const int n = ::MultiByteToWideChar(CP_UTF8, flags, text.data(), size, nullptr, 0);
    if (n <= 0)
        return false;
    wide.resize(static_cast<std::size_t>(n));
    return ::MultiByteToWideChar(CP_UTF8, flags, text.data(), size, wide.data(), n) == n;
}

bool FromWide(const std::wstring& wide, std::string& text, bool strict)
{
    text.clear();
    if (wide.empty())
        return true;
    const int size = static_cast<int>(wide.size());
    const DWORD flags = strict ? WC_ERR_INVALID_CHARS : 0;
    const int n = ::WideCharToMultiByte(CP_UTF8, flags, wide.data(), size, nullptr, 0, nullptr, nullptr);
    if (n <= 0)
        return false;
    text.resize(static_cast<std::size_t>(n));
    return ::WideCharToMultiByte(CP_UTF8, flags, wide.data(), size, text.data(), n, nullptr, nullptr) == n;
}

}  // namespace

bool Wide(const std::string& text, std::wstring& wide)
{
    return ToWide(text, wide, true);
}

bool Narrow(const std::wstring& wide, std::string& text)
{
    return FromWide(wide, text, true);
}

std::wstring WideText(const std::string& text)
{
    std::wstring wide;
    return ToWide(text, wide, false) ? wide : std::wstring();
}

std::string TextOf(const std::wstring& wide)
{
    std::string text;
    return FromWide(wide, text, false) ? text : std::string();
}

namespace {

// 100-nanosecond ticks since 1601, as seconds and nanoseconds since 1970.
FileTime UnixTime(LARGE_INTEGER ticks)
{
    constexpr std::int64_t TicksTo1970 = 116444736000000000LL;
    constexpr std::int64_t TicksPerSecond = 10000000;
    const std::int64_t since = ticks.QuadPart - TicksTo1970;
    std::int64_t seconds = since / TicksPerSecond;
    std::int64_t rest = since % TicksPerSecond;
    if (rest < 0) {
        rest += TicksPerSecond;
        --seconds;
    }
    return {seconds, rest * 100};
}

}  // namespace

bool IsNameSurrogate(HANDLE handle)
{
    FILE_ATTRIBUTE_TAG_INFO tag {};
    return ::GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag) &&
           (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && IsReparseTagNameSurrogate(tag.ReparseTag);
}

Error InfoFrom(HANDLE handle, FileInfo& info)
{
    info = FileInfo();
    if (::GetFileType(handle) != FILE_TYPE_DISK)
        return {};  // a console, a pipe or a device: of another kind, and nothing more to tell
    FILE_BASIC_INFO basic {};
    FILE_STANDARD_INFO standard {};
    if (!::GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic) ||
        !::GetFileInformationByHandleEx(handle, FileStandardInfo, &standard, sizeof standard))
        return LastError("GetFileInformationByHandleEx");
    if (const Error err = IdOf(handle, info.id))
        return err;
    const DWORD attributes = basic.FileAttributes;
    info.kind = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) && IsNameSurrogate(handle) ? FileKind::Link
                : (attributes & FILE_ATTRIBUTE_DIRECTORY)                              ? FileKind::Folder
                                                                                       : FileKind::Regular;
    // Windows keeps no Unix permissions: the usual ones, without the write bits of a read-only file.
    switch (info.kind) {
    case FileKind::Link:
        info.mode = 0120777;
        break;
    case FileKind::Folder:
        info.mode = 040755;
        break;
    default:
        info.mode = (attributes & FILE_ATTRIBUTE_READONLY) ? 0100444 : 0100644;
        break;
    }
    info.size = info.kind == FileKind::Regular ? static_cast<std::uint64_t>(standard.EndOfFile.QuadPart) : 0;
    info.modified = UnixTime(basic.LastWriteTime);
    info.changed = UnixTime(basic.ChangeTime);
    info.links = standard.NumberOfLinks;
    ControlFrom(handle, info);
    return {};
}

Error OpenRelative(HANDLE folder, const std::string& name, const Open& how, Handle& file)
{
    std::wstring wide;
    file = Handle();
    if (name.find_first_of("\\/") != std::string::npos || name == "." || name == "..")
        return ErrorOfCode(ERROR_INVALID_PARAMETER, "NtCreateFile");
    if (!Wide(name, wide))
        return ErrorOfCode(ERROR_FILE_NOT_FOUND, "MultiByteToWideChar");  // bytes that are no UTF-8 name no file
    return OpenRelative(folder, wide, how, file);
}

Error OpenRelative(HANDLE folder, std::wstring wide, const Open& how, Handle& file)
{
    UNICODE_STRING unicode {};
    unicode.Buffer = wide.data();
    unicode.Length = unicode.MaximumLength = static_cast<USHORT>(wide.size() * sizeof(wchar_t));
    OBJECT_ATTRIBUTES attributes {};
    InitializeObjectAttributes(&attributes, &unicode, OBJ_CASE_INSENSITIVE, folder, how.security);
    IO_STATUS_BLOCK io {};
    HANDLE handle = nullptr;
    const NTSTATUS status = ::NtCreateFile(&handle, how.access, &attributes, &io, nullptr, how.attributes, how.share,
                                           how.disposition, how.options, nullptr, 0);
    if (!NT_SUCCESS(status)) {
        file = Handle();
        return ErrorOfStatus(status, "NtCreateFile");
    }
    // A name inside the folder, no reparse point followed (or the folder itself), is on its volume.
    if ((how.options & FileOpenReparsePoint) || wide.empty())
        SameVolumeAs(handle, folder);
    file = Adopt(handle);
    return {};
}

NTSTATUS SetInformation(HANDLE handle, void* data, ULONG size, int kind)
{
    IO_STATUS_BLOCK io {};
    return ::NtSetInformationFile(handle, &io, data, size, static_cast<FILE_INFORMATION_CLASS>(kind));
}

}  // namespace os::windows
