#include "os/Files.h"

#include "os/Shared.h"
#include "os/System.h"
#include "os/windows/Native.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <random>
#include <vector>

namespace os {

using windows::Adopt;
using windows::ErrnoOfStatus;
using windows::FileOpenReparsePoint;
using windows::LastErrno;
using windows::Native;
using windows::Open;
using windows::OpenRelative;
using windows::ShareAll;

namespace {

// ntdll's names for what the core asks of a file by handle.
constexpr ULONG FileOpen = 1, FileCreate = 2, FileOpenIf = 3;
constexpr ULONG FileDirectoryFile = 0x1, FileSynchronousIo = 0x20, FileNonDirectoryFile = 0x40;
constexpr int FileRenameInformation = 10, FileLinkInformation = 11, FileNamesInformation = 12, FileDispositionInformation = 13,
              FileDispositionInformationEx = 64, FileRenameInformationEx = 65;
constexpr ULONG DispositionDelete = 0x1, DispositionPosixSemantics = 0x2, DispositionIgnoreReadOnly = 0x10;
constexpr ULONG RenameReplace = 0x1, RenamePosixSemantics = 0x2, RenameIgnoreReadOnly = 0x40;

// The rename and link information: FILE_RENAME_INFORMATION and FILE_LINK_INFORMATION share it.
struct NameInformation {
    ULONG flags;  // ReplaceIfExists in the byte that the older classes read
    HANDLE root;
    ULONG length;
    WCHAR name[1];
};

bool IsMissingClass(NTSTATUS status)
{
    constexpr NTSTATUS InvalidInfoClass = static_cast<NTSTATUS>(0xC0000003);
    constexpr NTSTATUS NotImplemented = static_cast<NTSTATUS>(0xC0000002);
    constexpr NTSTATUS InvalidParameter = static_cast<NTSTATUS>(0xC000000D);
    constexpr NTSTATUS NotSupported = static_cast<NTSTATUS>(0xC00000BB);
    return status == InvalidInfoClass || status == NotImplemented || status == InvalidParameter || status == NotSupported;
}

// Gives the file open on `file` the name `name` in `folder`: renamed (kind FileRenameInformation) or
// linked. The newer class replaces even a file open elsewhere, as POSIX does; older systems get the
// plain one.
int Rename(HANDLE file, HANDLE folder, const std::string& name, int kind, bool replace)
{
    std::wstring wide;
    if (!windows::Wide(name, wide))
        return EINVAL;
    std::vector<unsigned char> buffer(sizeof(NameInformation) + wide.size() * sizeof(WCHAR));
    auto* info = reinterpret_cast<NameInformation*>(buffer.data());
    info->root = folder;
    info->length = static_cast<ULONG>(wide.size() * sizeof(WCHAR));
    std::copy(wide.begin(), wide.end(), info->name);
    const auto size = static_cast<ULONG>(buffer.size());
    NTSTATUS status = static_cast<NTSTATUS>(0xC0000003);
    if (kind == FileRenameInformation && replace) {
        info->flags = RenameReplace | RenamePosixSemantics | RenameIgnoreReadOnly;
        status = windows::SetInformation(file, info, size, FileRenameInformationEx);
    }
    if (IsMissingClass(status)) {
        info->flags = replace ? 1 : 0;
        status = windows::SetInformation(file, info, size, kind);
    }
    return NT_SUCCESS(status) ? 0 : ErrnoOfStatus(status);
}

// Marks the open file for deletion: its name goes at once where the system has POSIX semantics,
// else when its last handle closes.
int Delete(HANDLE file)
{
    ULONG flags = DispositionDelete | DispositionPosixSemantics | DispositionIgnoreReadOnly;
    NTSTATUS status = windows::SetInformation(file, &flags, sizeof flags, FileDispositionInformationEx);
    if (IsMissingClass(status)) {
        BOOLEAN deleteFile = TRUE;
        status = windows::SetInformation(file, &deleteFile, sizeof deleteFile, FileDispositionInformation);
    }
    return NT_SUCCESS(status) ? 0 : ErrnoOfStatus(status);
}

// Whether the system removes a name marked for deletion at once, while handles stay open on it.
int DeleteNameNow(HANDLE file)
{
    ULONG flags = DispositionDelete | DispositionPosixSemantics;
    const NTSTATUS status = windows::SetInformation(file, &flags, sizeof flags, FileDispositionInformationEx);
    return NT_SUCCESS(status) ? 0 : ErrnoOfStatus(status);
}

// Opens `name` in `folder` without following a reparse point there. A symbolic link or junction
// fails with ELOOP; another reparse point (a deduplicated or cloud file) is reopened through its
// filter, and kept only while it is still the same file.
Handle OpenNoLink(const Handle& folder, const std::string& name, Open how, int& err)
{
    how.options |= FileOpenReparsePoint;
    Handle handle = OpenRelative(Native(folder), name, how, err);
    if (!handle.IsOpen())
        return handle;
    FILE_ATTRIBUTE_TAG_INFO tag {};
    if (!::GetFileInformationByHandleEx(Native(handle), FileAttributeTagInfo, &tag, sizeof tag)) {
        err = LastErrno();
        return Handle();
    }
    if (!(tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
        return handle;
    if (IsReparseTagNameSurrogate(tag.ReparseTag)) {
        err = ELOOP;
        return Handle();
    }
    how.options &= ~FileOpenReparsePoint;
    how.disposition = FileOpen;
    Handle through = OpenRelative(Native(folder), name, how, err);
    FileInfo before, after;
    if (through.IsOpen() && (InfoOf(handle, before) != 0 || InfoOf(through, after) != 0 || !(before.id == after.id))) {
        err = ELOOP;
        return Handle();
    }
    return through;
}

// Access to read, write and delete a file, and to read its owner.
constexpr ACCESS_MASK ReadAccess = FILE_GENERIC_READ;
constexpr ACCESS_MASK ReadWriteAccess = FILE_GENERIC_READ | FILE_GENERIC_WRITE;
constexpr ACCESS_MASK StatusAccess = FILE_READ_ATTRIBUTES | READ_CONTROL | SYNCHRONIZE;

void WINAPI CloseThreadEvent(void* event)
{
    if (event)
        ::CloseHandle(event);
}

// An event for this thread's overlapped reads and writes, closed with the thread; null when the
// system has none to give. It is kept in the thread's fiber-local slot, whose callback Windows calls
// as the thread ends: a thread_local object with a destructor is not safe here, since MinGW may free
// the thread's copy before its destructor runs, which crashed a worker as it ended.
HANDLE ThreadEvent()
{
    static const DWORD slot = ::FlsAlloc(CloseThreadEvent);
    if (slot == FLS_OUT_OF_INDEXES)
        return nullptr;
    if (void* event = ::FlsGetValue(slot))
        return event;
    HANDLE event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (event && !::FlsSetValue(slot, event)) {
        ::CloseHandle(event);
        return nullptr;
    }
    return event;
}

// This thread's event as an overlapped transfer is given it: with its lowest bit set, which tells
// the system to post nothing to a completion port (the run has none, and under Wine the posting is a
// round trip to its server for every transfer). Null when there is no event.
HANDLE TransferEvent()
{
    HANDLE event = ThreadEvent();
    return event ? reinterpret_cast<HANDLE>(reinterpret_cast<ULONG_PTR>(event) | 1) : nullptr;
}

// Reads or writes once at `offset`: the bytes moved, or -1 with `err` set (0 at the end of the file).
std::int64_t TransferAt(HANDLE file, void* data, DWORD size, std::uint64_t offset, bool write, int& err)
{
    OVERLAPPED at {};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    at.hEvent = TransferEvent();
    if (!at.hEvent) {  // without its own event, a transfer could not tell its end from another thread's
        err = ENOMEM;
        return -1;
    }
    DWORD moved = 0;
    const BOOL done = write ? ::WriteFile(file, data, size, nullptr, &at) : ::ReadFile(file, data, size, nullptr, &at);
    if ((done || ::GetLastError() == ERROR_IO_PENDING) && ::GetOverlappedResult(file, &at, &moved, TRUE)) {
        err = 0;
        return moved;
    }
    const DWORD error = ::GetLastError();
    err = error == ERROR_HANDLE_EOF ? 0 : windows::ErrnoOf(error);
    return error == ERROR_HANDLE_EOF ? 0 : -1;
}

constexpr std::size_t MostAtOnce = 1u << 30;

std::string RandomSuffix()
{
    static std::atomic<unsigned> counter {0};
    std::random_device random;
    return std::to_string(::GetCurrentProcessId()) + "-" + std::to_string(random()) + "-" + std::to_string(++counter);
}

}  // namespace

bool Unchanged(const FileInfo& before, const FileInfo& now)
{
    return before.id == now.id && before.size == now.size && before.modified == now.modified && before.changed == now.changed;
}

namespace {

Handle CreateByPath(const std::string& path, DWORD access, DWORD disposition, DWORD flags, int& err)
{
    std::wstring wide;
    if (!windows::Wide(path, wide)) {
        err = ENOENT;
        return Handle();
    }
    Handle handle = Adopt(::CreateFileW(wide.c_str(), access, ShareAll, nullptr, disposition, flags, nullptr));
    err = handle.IsOpen() ? 0 : LastErrno();
    return handle;
}

}  // namespace

Handle OpenToRead(const std::string& path, int& err)
{
    return CreateByPath(path, GENERIC_READ, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, err);
}

Handle CreateOrEmpty(const std::string& path, int& err)
{
    return CreateByPath(path, GENERIC_READ | GENERIC_WRITE, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OVERLAPPED, err);
}

Handle OpenAt(const Handle& folder, const std::string& name, int& err)
{
    return OpenNoLink(folder, name, {ReadAccess, FileOpen, FileNonDirectoryFile}, err);
}

namespace {

// Whether permissions keep a file from everyone but its owner: no read bit for the group or others.
bool OwnerOnly(std::uint32_t permissions)
{
    return (permissions & 0044) == 0;
}

}  // namespace

Handle CreateAt(const Handle& folder, const std::string& name, std::uint32_t permissions, int& err)
{
    const ULONG attributes = (permissions & 0222) ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_READONLY;
    Open how {ReadWriteAccess, FileCreate, FileNonDirectoryFile | FileOpenReparsePoint, attributes};
    // Made with its access list, never for a moment with the folder's.
    if (OwnerOnly(permissions) && !(how.security = windows::OwnOnly())) {
        err = ENOMEM;
        return Handle();
    }
    return OpenRelative(Native(folder), name, how, err);
}

namespace {

constexpr ACCESS_MASK FolderAccess = FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | READ_CONTROL | SYNCHRONIZE;

}  // namespace

Handle OpenFolderAt(const Handle& folder, const std::string& name, int& err)
{
    return OpenNoLink(folder, name, {FolderAccess, FileOpen, FileDirectoryFile | FileSynchronousIo}, err);
}

int MakeFolderAt(const Handle& folder, const std::string& name)
{
    int err = 0;
    const Handle made =
        OpenRelative(Native(folder), name, {FolderAccess, FileCreate, FileDirectoryFile | FileSynchronousIo}, err);
    return err;
}

Handle OpenLockFileAt(const Handle& folder, const std::string& name, int& err)
{
    return OpenNoLink(folder, name, {ReadWriteAccess, FileOpenIf, FileNonDirectoryFile}, err);
}

Handle CreateAnonymous(const std::string& path, int& err)
{
    // Made with a hidden name that goes at once where the system can remove a name while the file
    // stays open; where it cannot, the name stays until the handle closes, so it is made in the
    // system's temporary folder rather than among the files being listed.
    const auto make = [&err](const std::string& folder) {
        return CreateByPath(folder + "\\.orvandel-spool-" + RandomSuffix(), GENERIC_READ | GENERIC_WRITE | DELETE, CREATE_NEW,
                            FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE | FILE_FLAG_OVERLAPPED,
                            err);
    };
    Handle handle = make(path.empty() ? "." : path);
    if (!handle.IsOpen() || DeleteNameNow(Native(handle)) == 0)
        return handle;
    wchar_t temporary[MAX_PATH + 1] = {};
    std::string folder;
    if (::GetTempPathW(MAX_PATH + 1, temporary) == 0 || !windows::Narrow(temporary, folder))
        return handle;
    Handle elsewhere = make(folder);
    return elsewhere.IsOpen() ? std::move(elsewhere) : std::move(handle);
}

Handle Duplicate(const Handle& handle, int& err)
{
    HANDLE copy = nullptr;
    const HANDLE self = ::GetCurrentProcess();
    const bool done = ::DuplicateHandle(self, Native(handle), self, &copy, 0, FALSE, DUPLICATE_SAME_ACCESS);
    err = done ? 0 : LastErrno();
    if (done)
        windows::SameVolumeAs(copy, Native(handle));
    return done ? Adopt(copy) : Handle();
}

int InfoOf(const Handle& handle, FileInfo& info)
{
    return windows::InfoFrom(Native(handle), info);
}

int InfoAt(const Handle& folder, const std::string& name, FileInfo& info)
{
    int err = 0;
    const Handle handle = OpenRelative(Native(folder), name, {StatusAccess, FileOpen, FileOpenReparsePoint}, err);
    return handle.IsOpen() ? InfoOf(handle, info) : err;
}

int InfoOfPath(const std::string& path, FileInfo& info)
{
    int err = 0;
    const Handle handle = CreateByPath(path, StatusAccess, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, err);
    return handle.IsOpen() ? InfoOf(handle, info) : err;
}

std::vector<std::string> List(const Handle& folder, int& err)
{
    // The listing reads through a handle of its own, so that the folder's scan is no one else's.
    const Handle own = OpenRelative(Native(folder), "",
                                    {FILE_LIST_DIRECTORY | SYNCHRONIZE, FileOpen, FileDirectoryFile | FileSynchronousIo}, err);
    if (!own.IsOpen())
        return {};
    struct Names {
        ULONG next;
        ULONG index;
        ULONG length;
        WCHAR name[1];
    };
    std::vector<std::string> names;
    std::vector<LONGLONG> buffer(8192);  // aligned as the entries need
    for (BOOLEAN first = TRUE;; first = FALSE) {
        IO_STATUS_BLOCK io {};
        const NTSTATUS status = ::NtQueryDirectoryFile(
            Native(own), nullptr, nullptr, nullptr, &io, buffer.data(), static_cast<ULONG>(buffer.size() * sizeof(LONGLONG)),
            static_cast<FILE_INFORMATION_CLASS>(FileNamesInformation), FALSE, nullptr, first);
        constexpr NTSTATUS NoMoreFiles = static_cast<NTSTATUS>(0x80000006);
        constexpr NTSTATUS NoSuchFile = static_cast<NTSTATUS>(0xC000000F);
        if (status == NoMoreFiles || status == NoSuchFile)
            break;
        if (!NT_SUCCESS(status)) {
            err = ErrnoOfStatus(status);
            return {};
        }
        for (const auto* bytes = reinterpret_cast<const unsigned char*>(buffer.data());;) {
            const auto* entry = reinterpret_cast<const Names*>(bytes);
            const std::wstring wide(entry->name, entry->length / sizeof(WCHAR));
            std::string name;
            // Only a name with half a surrogate pair, which no UTF-8 spells, is left out: under a
            // substitute it would be another file's, or none.
            if (wide != L"." && wide != L".." && windows::Narrow(wide, name))
                names.push_back(name);
            if (entry->next == 0)
                break;
            bytes += entry->next;
        }
    }
    err = 0;
    return names;
}

int DeleteAt(const Handle& folder, const std::string& name)
{
    int err = 0;
    const Handle handle =
        OpenRelative(Native(folder), name, {DELETE | SYNCHRONIZE, FileOpen, FileNonDirectoryFile | FileOpenReparsePoint}, err);
    return handle.IsOpen() ? Delete(Native(handle)) : err;
}

namespace {

// Deletes `name` while it is the file `expected` describes, opened sharing `share` with others.
int DeleteSharing(const Handle& folder, const std::string& name, const FileInfo& expected, bool& deleted, ULONG share)
{
    deleted = false;
    int err = 0;
    const Handle handle = OpenRelative(
        Native(folder), name,
        {DELETE | StatusAccess, FileOpen, FileNonDirectoryFile | FileOpenReparsePoint, FILE_ATTRIBUTE_NORMAL, share}, err);
    if (!handle.IsOpen())
        return err == ENOENT ? 0 : err;
    FileInfo now;
    if ((err = InfoOf(handle, now)) != 0)
        return err;
    if (!Unchanged(expected, now))
        return 0;
    // Through the handle that was checked: only this very file can go.
    if ((err = Delete(Native(handle))) != 0)
        return err;
    deleted = true;
    return 0;
}

}  // namespace

int DeleteListed(const Handle& folder, const std::string& name, const FileInfo& expected, bool& deleted)
{
    return DeleteSharing(folder, name, expected, deleted, ShareAll);
}

int DeleteListedUnlessOpen(const Handle& folder, const std::string& name, const FileInfo& expected, bool& deleted,
                           OpenElsewhere& open)
{
    // Opened sharing nothing: a file that anyone else has open (a journal still being written, even by
    // a writer that allows deleting it) fails here with EBUSY and stays. The system itself refuses
    // the open, so the answer is never a guess; any other failure keeps the file too.
    open = {};
    const int err = DeleteSharing(folder, name, expected, deleted, 0);
    if (err == EBUSY)
        open.answer = OpenElsewhere::Answer::Yes;
    return err;
}

std::string HowOpenIsTold(const Handle&)
{
    return "";  // sharing is the system's own rule, on every volume
}

int ReplaceAt(const Handle& folder, const std::string& from, const std::string& to)
{
    int err = 0;
    const Handle handle = OpenRelative(Native(folder), from, {DELETE | SYNCHRONIZE, FileOpen, FileOpenReparsePoint}, err);
    return handle.IsOpen() ? Rename(Native(handle), Native(folder), to, FileRenameInformation, true) : err;
}

int RenameNewAt(const Handle& folder, const std::string& from, const std::string& to)
{
    int err = 0;
    const Handle handle = OpenRelative(Native(folder), from, {DELETE | SYNCHRONIZE, FileOpen, FileOpenReparsePoint}, err);
    if (!handle.IsOpen())
        return err;
    err = Rename(Native(handle), Native(folder), to, FileRenameInformation, false);
    return err != 0 ? err : Sync(folder);
}

namespace {

// The very file open on `file`, opened once more by its id on the folder's volume: where the system
// keeps a handle's name as it was opened (Wine does), a file renamed since is reached only this way.
// It is taken only when it is on the volume `file` is on (a file whose volume the system does not
// tell, as Wine may not, is taken on the same index, size and times to the 100 nanoseconds alone).
Handle ReopenById(const Handle& file, const Handle& folder)
{
    FileInfo info;
    if (InfoOf(file, info) != 0)
        return Handle();
    FILE_ID_DESCRIPTOR id {};
    id.dwSize = sizeof id;
    id.Type = FileIdType;
    id.FileId.QuadPart = static_cast<LONGLONG>(info.id.low);
    Handle again = Adopt(::OpenFileById(Native(folder), &id, FILE_READ_ATTRIBUTES | SYNCHRONIZE, ShareAll, nullptr, 0));
    if (again.IsOpen())
        windows::SameVolumeAs(Native(again), Native(folder));  // an id is looked up on the folder's volume
    FileInfo now;
    if (!again.IsOpen() || InfoOf(again, now) != 0)
        return Handle();
    const bool sameVolume = info.id.volume == 0 || info.id.volume == now.id.volume;
    now.id.volume = info.id.volume;
    return sameVolume && Unchanged(info, now) ? std::move(again) : Handle();
}

}  // namespace

int LinkAt(const Handle& file, const Handle& folder, const std::string& name)
{
    int err = Rename(Native(file), Native(folder), name, FileLinkInformation, false);
    if (err == ENOENT)
        if (const Handle again = ReopenById(file, folder); again.IsOpen())
            err = Rename(Native(again), Native(folder), name, FileLinkInformation, false);
    return err != 0 ? err : Sync(folder);
}

int MayWriteIn(const Handle& folder)
{
    // Asking for the rights to add and remove files makes the system check the folder's access list.
    int err = 0;
    const Handle handle =
        OpenRelative(Native(folder), "", {FILE_ADD_FILE | FILE_DELETE_CHILD | SYNCHRONIZE, FileOpen, FileDirectoryFile}, err);
    return err;
}

int SetPermissions(const Handle& handle, std::uint32_t permissions)
{
    FILE_BASIC_INFO basic {};
    if (!::GetFileInformationByHandleEx(Native(handle), FileBasicInfo, &basic, sizeof basic))
        return LastErrno();
    const DWORD readOnly = (permissions & 0222) ? 0 : FILE_ATTRIBUTE_READONLY;
    basic.FileAttributes = (basic.FileAttributes & ~DWORD {FILE_ATTRIBUTE_READONLY}) | readOnly;
    if (basic.FileAttributes == 0)
        basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    basic.CreationTime.QuadPart = basic.LastAccessTime.QuadPart = basic.LastWriteTime.QuadPart = basic.ChangeTime.QuadPart = 0;
    if (!::SetFileInformationByHandle(Native(handle), FileBasicInfo, &basic, sizeof basic))
        return LastErrno();
    if (!OwnerOnly(permissions))
        return 0;  // what the folder gives stays: no one is let read a file who could not before
    FileInfo info;
    if (const int err = InfoOf(handle, info))
        return err;
    return OwnerOnly(info.mode) ? 0 : windows::MakeOwnOnly(Native(handle));
}

int SetModified(const Handle& handle, FileTime modified)
{
    // 100-nanosecond ticks since 1601; the fields left 0 keep their values.
    constexpr std::int64_t TicksTo1970 = 116444736000000000LL;
    FILE_BASIC_INFO basic {};
    basic.LastWriteTime.QuadPart = TicksTo1970 + modified.seconds * 10000000 + modified.nanoseconds / 100;
    return ::SetFileInformationByHandle(Native(handle), FileBasicInfo, &basic, sizeof basic) ? 0 : LastErrno();
}

bool NewFilePermissions(std::uint32_t& permissions)
{
    permissions = 0644;  // what InfoOf tells of any file that is not read-only
    return true;
}

std::int64_t ReadAt(const Handle& handle, void* data, std::size_t size, std::uint64_t offset, int& err)
{
    std::size_t done = 0;
    err = 0;
    while (done < size) {
        const auto chunk = static_cast<DWORD>(std::min(size - done, MostAtOnce));
        const std::int64_t n = TransferAt(Native(handle), static_cast<char*>(data) + done, chunk, offset + done, false, err);
        if (n < 0)
            return -1;
        if (n == 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    return static_cast<std::int64_t>(done);
}

int WriteAt(const Handle& handle, const void* data, std::size_t size, std::uint64_t offset)
{
    std::size_t done = 0;
    while (done < size) {
        int err = 0;
        const auto chunk = static_cast<DWORD>(std::min(size - done, MostAtOnce));
        auto* bytes = const_cast<char*>(static_cast<const char*>(data)) + done;
        const std::int64_t n = TransferAt(Native(handle), bytes, chunk, offset + done, true, err);
        if (n < 0)
            return err;
        if (n == 0)
            return EIO;
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

int Write(const Handle& handle, const void* data, std::size_t size)
{
    // An overlapped handle keeps its position only as a number: read it, write there, move it on.
    LARGE_INTEGER position {};
    if (!::SetFilePointerEx(Native(handle), LARGE_INTEGER {}, &position, FILE_CURRENT))
        return LastErrno();
    if (const int err = WriteAt(handle, data, size, static_cast<std::uint64_t>(position.QuadPart)))
        return err;
    position.QuadPart += static_cast<LONGLONG>(size);
    return ::SetFilePointerEx(Native(handle), position, nullptr, FILE_BEGIN) ? 0 : LastErrno();
}

int CopyRange(const Handle& in, const Handle& out, std::uint64_t size)
{
    return shared::CopyThroughBuffer(in, out, 0, size);
}

int Sync(const Handle& handle)
{
    if (::FlushFileBuffers(Native(handle)))
        return 0;
    const int err = LastErrno();
    FileInfo info;
    if (InfoOf(handle, info) != 0 || !info.IsFolder())
        return err == EACCES ? 0 : err;  // a handle only read through has nothing of its own to flush
    // A folder flushes only through a handle that may change it; where none is given, the file
    // system's own journal keeps its names.
    int ignored = 0;
    const Handle writable = OpenRelative(Native(handle), "", {FILE_ADD_FILE | SYNCHRONIZE, FileOpen, FileDirectoryFile}, ignored);
    if (writable.IsOpen())
        (void)::FlushFileBuffers(Native(writable));
    return 0;
}

void StartWriteback(const Handle&, std::uint64_t, std::uint64_t)
{
    // Windows writes back on its own; there is no call that only starts it.
}

int Lock(const Handle& handle)
{
    // Asked for without waiting, again until it is free: on a file open for overlapped I/O, Wine
    // leaves a contended lock's wait pending for ever and its result reads as taken at once, so two
    // runs held the store lock together.
    for (;;) {
        OVERLAPPED whole {};
        whole.hEvent = TransferEvent();
        if (!whole.hEvent)
            return ENOMEM;
        DWORD ignored = 0;
        if (::LockFileEx(Native(handle), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD, &whole) ||
            (::GetLastError() == ERROR_IO_PENDING && ::GetOverlappedResult(Native(handle), &whole, &ignored, TRUE)))
            return 0;
        if (::GetLastError() != ERROR_LOCK_VIOLATION)
            return LastErrno();
        ::Sleep(20);
    }
}

}  // namespace os
