#include "os/windows/Native.h"

#include <aclapi.h>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <vector>

namespace os::windows {

namespace {

// NT statuses whose Win32 errors would blur what the core tells apart.
constexpr NTSTATUS StoppedOnSymlink = static_cast<NTSTATUS>(0x8000002D);
constexpr NTSTATUS ReparsePointEncountered = static_cast<NTSTATUS>(0xC000050B);
constexpr NTSTATUS FileIsADirectory = static_cast<NTSTATUS>(0xC00000BA);
constexpr NTSTATUS NotADirectory = static_cast<NTSTATUS>(0xC0000103);
constexpr NTSTATUS DeletePending = static_cast<NTSTATUS>(0xC0000056);
constexpr NTSTATUS CannotDelete = static_cast<NTSTATUS>(0xC0000121);
// Win32 errors MinGW's headers do not name.
constexpr DWORD DiskQuotaExceeded = 1295, StoppedOnSymlinkError = 681;

}  // namespace

int ErrnoOf(DWORD error)
{
    switch (error) {
    case ERROR_SUCCESS:
        return 0;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_DELETE_PENDING:
        return ENOENT;
    case ERROR_DIRECTORY:
        return ENOTDIR;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        return EEXIST;
    case ERROR_ACCESS_DENIED:
    case ERROR_PRIVILEGE_NOT_HELD:
    case ERROR_NETWORK_ACCESS_DENIED:
    case ERROR_CANNOT_MAKE:
        return EACCES;
    case ERROR_WRITE_PROTECT:
        return EROFS;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_BUSY:
    case ERROR_USER_MAPPED_FILE:
        return EBUSY;
    case ERROR_NOT_SAME_DEVICE:
        return EXDEV;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
    case DiskQuotaExceeded:
        return ENOSPC;
    case ERROR_DIR_NOT_EMPTY:
        return ENOTEMPTY;
    case ERROR_CANT_RESOLVE_FILENAME:
    case StoppedOnSymlinkError:
        return ELOOP;
    case ERROR_FILENAME_EXCED_RANGE:
        return ENAMETOOLONG;
    case ERROR_TOO_MANY_OPEN_FILES:
        return EMFILE;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
        return ENOMEM;
    case ERROR_INVALID_HANDLE:
        return EBADF;
    case ERROR_INVALID_PARAMETER:
    case ERROR_NO_UNICODE_TRANSLATION:
        return EINVAL;
    case ERROR_NOT_SUPPORTED:
    case ERROR_INVALID_FUNCTION:
    case ERROR_CALL_NOT_IMPLEMENTED:
        return EOPNOTSUPP;
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
        return EPIPE;
    default:
        return EIO;
    }
}

int ErrnoOfStatus(NTSTATUS status)
{
    switch (status) {
    case StoppedOnSymlink:
    case ReparsePointEncountered:
        return ELOOP;
    case FileIsADirectory:
        return EISDIR;
    case NotADirectory:
        return ENOTDIR;
    case DeletePending:
        return ENOENT;
    case CannotDelete:
        return EACCES;
    default:
        return ErrnoOf(::RtlNtStatusToDosError(status));
    }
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

int InfoFrom(HANDLE handle, FileInfo& info)
{
    info = FileInfo();
    if (::GetFileType(handle) != FILE_TYPE_DISK)
        return 0;  // a console, a pipe or a device: of another kind, and nothing more to tell
    FILE_BASIC_INFO basic {};
    FILE_STANDARD_INFO standard {};
    if (!::GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic) ||
        !::GetFileInformationByHandleEx(handle, FileStandardInfo, &standard, sizeof standard))
        return LastErrno();
    if (const int err = IdOf(handle, info.id))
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
    return 0;
}

Handle OpenRelative(HANDLE folder, const std::string& name, const Open& how, int& err)
{
    std::wstring wide;
    if (name.find_first_of("\\/") != std::string::npos || name == "." || name == "..") {
        err = EINVAL;
        return Handle();
    }
    if (!Wide(name, wide)) {
        err = ENOENT;  // bytes that are no UTF-8 name no file
        return Handle();
    }
    return OpenRelative(folder, wide, how, err);
}

Handle OpenRelative(HANDLE folder, std::wstring wide, const Open& how, int& err)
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
        err = ErrnoOfStatus(status);
        return Handle();
    }
    err = 0;
    // A name inside the folder, no reparse point followed (or the folder itself), is on its volume.
    if ((how.options & FileOpenReparsePoint) || wide.empty())
        SameVolumeAs(handle, folder);
    return Adopt(handle);
}

NTSTATUS SetInformation(HANDLE handle, void* data, ULONG size, int kind)
{
    IO_STATUS_BLOCK io {};
    return ::NtSetInformationFile(handle, &io, data, size, static_cast<FILE_INFORMATION_CLASS>(kind));
}

}  // namespace os::windows
