#include "os/Files.h"

#include "os/Shared.h"
#include "os/System.h"
#include "os/windows/Native.h"

#include <algorithm>
#include <atomic>
#include <random>
#include <utility>
#include <vector>

namespace os {

using windows::Adopt;
using windows::ErrorOfCode;
using windows::ErrorOfStatus;
using windows::FileDirectoryFile;
using windows::FileOpen;
using windows::FileOpenReparsePoint;
using windows::FileSynchronousIo;
using windows::FolderAccess;
using windows::LastError;
using windows::Native;
using windows::Open;
using windows::OpenRelative;
using windows::ShareAll;
using windows::StatusAccess;

namespace {

// ntdll's names for what the core asks of a file by handle.
constexpr ULONG FileCreate = 2, FileOpenIf = 3;
constexpr ULONG FileNonDirectoryFile = 0x40;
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
Error Rename(HANDLE file, HANDLE folder, const std::string& name, int kind, bool replace)
{
    std::wstring wide;
    if (!windows::Wide(name, wide))
        return ErrorOfCode(ERROR_NO_UNICODE_TRANSLATION, "MultiByteToWideChar");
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
    return NT_SUCCESS(status) ? Error() : ErrorOfStatus(status, "NtSetInformationFile");
}

// Marks the open file for deletion: its name goes at once where the system has POSIX semantics,
// else when its last handle closes.
Error Delete(HANDLE file)
{
    ULONG flags = DispositionDelete | DispositionPosixSemantics | DispositionIgnoreReadOnly;
    NTSTATUS status = windows::SetInformation(file, &flags, sizeof flags, FileDispositionInformationEx);
    if (IsMissingClass(status)) {
        BOOLEAN deleteFile = TRUE;
        status = windows::SetInformation(file, &deleteFile, sizeof deleteFile, FileDispositionInformation);
    }
    return NT_SUCCESS(status) ? Error() : ErrorOfStatus(status, "NtSetInformationFile");
}

// Whether the system removes a name marked for deletion at once, while handles stay open on it.
Error DeleteNameNow(HANDLE file)
{
    ULONG flags = DispositionDelete | DispositionPosixSemantics;
    const NTSTATUS status = windows::SetInformation(file, &flags, sizeof flags, FileDispositionInformationEx);
    return NT_SUCCESS(status) ? Error() : ErrorOfStatus(status, "NtSetInformationFile");
}

// Opens `name` in `folder` without following a reparse point there. A symbolic link or junction
// fails as Condition::Link; another reparse point (a deduplicated or cloud file) is reopened through
// its filter, and kept only while it is still the same file.
Error OpenNoLink(const Handle& folder, const std::string& name, Open how, Handle& file)
{
    how.options |= FileOpenReparsePoint;
    Handle handle;
    file = Handle();
    if (const Error err = OpenRelative(Native(folder), name, how, handle))
        return err;
    FILE_ATTRIBUTE_TAG_INFO tag {};
    if (!::GetFileInformationByHandleEx(Native(handle), FileAttributeTagInfo, &tag, sizeof tag))
        return LastError("GetFileInformationByHandleEx");
    if (!(tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        file = std::move(handle);
        return {};
    }
    const Error link = ErrorOfCode(windows::StoppedOnSymlink, "NtCreateFile");
    if (IsReparseTagNameSurrogate(tag.ReparseTag))
        return link;
    how.options &= ~FileOpenReparsePoint;
    how.disposition = FileOpen;
    Handle through;
    if (const Error err = OpenRelative(Native(folder), name, how, through))
        return err;
    FileInfo before, after;
    if (InfoOf(handle, before) || InfoOf(through, after) || !(before.id == after.id))
        return link;
    file = std::move(through);
    return {};
}

// Access to read, write and delete a file, and to read its owner.
constexpr ACCESS_MASK ReadAccess = FILE_GENERIC_READ;
constexpr ACCESS_MASK ReadWriteAccess = FILE_GENERIC_READ | FILE_GENERIC_WRITE;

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

// Reads or writes once at `offset`, `moved` bytes (none at the end of the file).
Error TransferAt(HANDLE file, void* data, DWORD size, std::uint64_t offset, bool write, DWORD& moved)
{
    OVERLAPPED at {};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    at.hEvent = TransferEvent();
    moved = 0;
    const char* call = write ? "WriteFile" : "ReadFile";
    if (!at.hEvent)  // without its own event, a transfer could not tell its end from another thread's
        return ErrorOfCode(ERROR_NOT_ENOUGH_MEMORY, "CreateEventW");
    const BOOL done = write ? ::WriteFile(file, data, size, nullptr, &at) : ::ReadFile(file, data, size, nullptr, &at);
    if ((done || ::GetLastError() == ERROR_IO_PENDING) && ::GetOverlappedResult(file, &at, &moved, TRUE))
        return {};
    const DWORD error = ::GetLastError();
    moved = 0;
    return error == ERROR_HANDLE_EOF ? Error() : ErrorOfCode(error, call);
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

Error CreateByPath(const std::string& path, DWORD access, DWORD disposition, DWORD flags, Handle& file)
{
    std::wstring wide;
    file = Handle();
    if (!windows::Wide(path, wide))
        return ErrorOfCode(ERROR_FILE_NOT_FOUND, "MultiByteToWideChar");  // bytes that are no UTF-8 name no file
    Handle handle = Adopt(::CreateFileW(wide.c_str(), access, ShareAll, nullptr, disposition, flags, nullptr));
    if (!handle.IsOpen())
        return LastError("CreateFileW");
    file = std::move(handle);
    return {};
}

}  // namespace

Error OpenToRead(const std::string& path, Handle& file)
{
    return CreateByPath(path, GENERIC_READ, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, file);
}

Error CreateOrEmpty(const std::string& path, Handle& file)
{
    return CreateByPath(path, GENERIC_READ | GENERIC_WRITE, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OVERLAPPED, file);
}

Error OpenAt(const Handle& folder, const std::string& name, Handle& file)
{
    return OpenNoLink(folder, name, {ReadAccess, FileOpen, FileNonDirectoryFile}, file);
}

namespace {

// Whether permissions keep a file from everyone but its owner: no read bit for the group or others.
bool OwnerOnly(std::uint32_t permissions)
{
    return (permissions & 0044) == 0;
}

}  // namespace

Error CreateAt(const Handle& folder, const std::string& name, std::uint32_t permissions, Handle& file)
{
    const ULONG attributes = (permissions & 0222) ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_READONLY;
    Open how {ReadWriteAccess, FileCreate, FileNonDirectoryFile | FileOpenReparsePoint, attributes};
    // Made with its access list, never for a moment with the folder's.
    if (OwnerOnly(permissions) && !(how.security = windows::OwnOnly())) {
        file = Handle();
        return ErrorOfCode(ERROR_NOT_ENOUGH_MEMORY, "InitializeAcl");
    }
    return OpenRelative(Native(folder), name, how, file);
}

Error OpenFolderAt(const Handle& folder, const std::string& name, Handle& below)
{
    return OpenNoLink(folder, name, {FolderAccess, FileOpen, FileDirectoryFile | FileSynchronousIo}, below);
}

Error MakeFolderAt(const Handle& folder, const std::string& name)
{
    Handle made;
    return OpenRelative(Native(folder), name, {FolderAccess, FileCreate, FileDirectoryFile | FileSynchronousIo}, made);
}

Error OpenLockFileAt(const Handle& folder, const std::string& name, Handle& file)
{
    return OpenNoLink(folder, name, {ReadWriteAccess, FileOpenIf, FileNonDirectoryFile}, file);
}

Error CreateAnonymous(const std::string& path, Handle& file)
{
    // Made with a hidden name that goes at once where the system can remove a name while the file
    // stays open; where it cannot, the name stays until the handle closes, so it is made in the
    // system's temporary folder rather than among the files being listed.
    const auto make = [](const std::string& folder, Handle& made) {
        return CreateByPath(folder + "\\.orvandel-spool-" + RandomSuffix(), GENERIC_READ | GENERIC_WRITE | DELETE, CREATE_NEW,
                            FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE | FILE_FLAG_OVERLAPPED,
                            made);
    };
    if (const Error err = make(path.empty() ? "." : path, file))
        return err;
    if (!DeleteNameNow(Native(file)))
        return {};
    wchar_t temporary[MAX_PATH + 1] = {};
    std::string folder;
    Handle elsewhere;
    if (::GetTempPathW(MAX_PATH + 1, temporary) != 0 && windows::Narrow(temporary, folder) && !make(folder, elsewhere))
        file = std::move(elsewhere);
    return {};
}

Error Duplicate(const Handle& handle, Handle& copy)
{
    HANDLE made = nullptr;
    const HANDLE self = ::GetCurrentProcess();
    copy = Handle();
    if (!::DuplicateHandle(self, Native(handle), self, &made, 0, FALSE, DUPLICATE_SAME_ACCESS))
        return LastError("DuplicateHandle");
    windows::SameVolumeAs(made, Native(handle));
    copy = Adopt(made);
    return {};
}

Error InfoOf(const Handle& handle, FileInfo& info)
{
    return windows::InfoFrom(Native(handle), info);
}

Error InfoAt(const Handle& folder, const std::string& name, FileInfo& info)
{
    Handle handle;
    if (const Error err = OpenRelative(Native(folder), name, {StatusAccess, FileOpen, FileOpenReparsePoint}, handle))
        return err;
    return InfoOf(handle, info);
}

Error InfoOfPath(const std::string& path, FileInfo& info)
{
    Handle handle;
    if (const Error err = CreateByPath(path, StatusAccess, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, handle))
        return err;
    return InfoOf(handle, info);
}

Error List(const Handle& folder, std::vector<std::string>& names)
{
    names.clear();
    // The listing reads through a handle of its own, so that the folder's scan is no one else's.
    Handle own;
    if (const Error err = OpenRelative(Native(folder), "",
                                       {FILE_LIST_DIRECTORY | SYNCHRONIZE, FileOpen, FileDirectoryFile | FileSynchronousIo}, own))
        return err;
    struct Names {
        ULONG next;
        ULONG index;
        ULONG length;
        WCHAR name[1];
    };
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
            names.clear();
            return ErrorOfStatus(status, "NtQueryDirectoryFile");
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
    return {};
}

Error DeleteAt(const Handle& folder, const std::string& name)
{
    Handle handle;
    if (const Error err = OpenRelative(Native(folder), name,
                                       {DELETE | SYNCHRONIZE, FileOpen, FileNonDirectoryFile | FileOpenReparsePoint}, handle))
        return err;
    return Delete(Native(handle));
}

namespace {

// Deletes `name` while it is the file `expected` describes, opened sharing `share` with others.
Error DeleteSharing(const Handle& folder, const std::string& name, const FileInfo& expected, bool& deleted, ULONG share)
{
    deleted = false;
    Handle handle;
    if (const Error err = OpenRelative(
            Native(folder), name,
            {DELETE | StatusAccess, FileOpen, FileNonDirectoryFile | FileOpenReparsePoint, FILE_ATTRIBUTE_NORMAL, share}, handle))
        return err.Is(Condition::NotFound) ? Error() : err;
    FileInfo now;
    if (const Error err = InfoOf(handle, now))
        return err;
    if (!Unchanged(expected, now))
        return {};
    // Through the handle that was checked: only this very file can go.
    if (const Error err = Delete(Native(handle)))
        return err;
    deleted = true;
    return {};
}

}  // namespace

Error DeleteListed(const Handle& folder, const std::string& name, const FileInfo& expected, bool& deleted)
{
    return DeleteSharing(folder, name, expected, deleted, ShareAll);
}

Error DeleteListedUnlessOpen(const Handle& folder, const std::string& name, const FileInfo& expected, bool& deleted,
                             OpenElsewhere& open)
{
    // Opened sharing nothing: a file that anyone else has open (a journal still being written, even by
    // a writer that allows deleting it) fails here with a sharing violation and stays. The system
    // itself refuses the open, so the answer is never a guess; any other failure keeps the file too.
    open = {};
    const Error err = DeleteSharing(folder, name, expected, deleted, 0);
    if (err.Is(Condition::InUse))
        open.answer = OpenElsewhere::Answer::Yes;
    return err;
}

std::string HowOpenIsTold(const Handle&)
{
    return "";  // sharing is the system's own rule, on every volume
}

Error ReplaceAt(const Handle& folder, const std::string& from, const std::string& to)
{
    Handle handle;
    if (const Error err = OpenRelative(Native(folder), from, {DELETE | SYNCHRONIZE, FileOpen, FileOpenReparsePoint}, handle))
        return err;
    return Rename(Native(handle), Native(folder), to, FileRenameInformation, true);
}

Error RenameNewAt(const Handle& folder, const std::string& from, const std::string& to)
{
    Handle handle;
    if (const Error err = OpenRelative(Native(folder), from, {DELETE | SYNCHRONIZE, FileOpen, FileOpenReparsePoint}, handle))
        return err;
    if (const Error err = Rename(Native(handle), Native(folder), to, FileRenameInformation, false))
        return err;
    return Sync(folder);
}

namespace {

// The very file open on `file`, opened once more by its id on the folder's volume: where the system
// keeps a handle's name as it was opened (Wine does), a file renamed since is reached only this way.
// It is taken only when it is on the volume `file` is on (a file whose volume the system does not
// tell, as Wine may not, is taken on the same index, size and times to the 100 nanoseconds alone).
Handle ReopenById(const Handle& file, const Handle& folder)
{
    FileInfo info;
    if (InfoOf(file, info))
        return Handle();
    FILE_ID_DESCRIPTOR id {};
    id.dwSize = sizeof id;
    id.Type = FileIdType;
    id.FileId.QuadPart = static_cast<LONGLONG>(info.id.low);
    Handle again = Adopt(::OpenFileById(Native(folder), &id, FILE_READ_ATTRIBUTES | SYNCHRONIZE, ShareAll, nullptr, 0));
    if (again.IsOpen())
        windows::SameVolumeAs(Native(again), Native(folder));  // an id is looked up on the folder's volume
    FileInfo now;
    if (!again.IsOpen() || InfoOf(again, now))
        return Handle();
    const bool sameVolume = info.id.volume == 0 || info.id.volume == now.id.volume;
    now.id.volume = info.id.volume;
    return sameVolume && Unchanged(info, now) ? std::move(again) : Handle();
}

}  // namespace

Error LinkAt(const Handle& file, const Handle& folder, const std::string& name)
{
    Error err = Rename(Native(file), Native(folder), name, FileLinkInformation, false);
    if (err.Is(Condition::NotFound))
        if (const Handle again = ReopenById(file, folder); again.IsOpen())
            err = Rename(Native(again), Native(folder), name, FileLinkInformation, false);
    return err ? err : Sync(folder);
}

Error MayWriteIn(const Handle& folder)
{
    // Asking for the rights to add and remove files makes the system check the folder's access list.
    Handle handle;
    return OpenRelative(Native(folder), "", {FILE_ADD_FILE | FILE_DELETE_CHILD | SYNCHRONIZE, FileOpen, FileDirectoryFile},
                        handle);
}

Error SetPermissions(const Handle& handle, std::uint32_t permissions)
{
    FILE_BASIC_INFO basic {};
    if (!::GetFileInformationByHandleEx(Native(handle), FileBasicInfo, &basic, sizeof basic))
        return LastError("GetFileInformationByHandleEx");
    const DWORD readOnly = (permissions & 0222) ? 0 : FILE_ATTRIBUTE_READONLY;
    basic.FileAttributes = (basic.FileAttributes & ~DWORD {FILE_ATTRIBUTE_READONLY}) | readOnly;
    if (basic.FileAttributes == 0)
        basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    basic.CreationTime.QuadPart = basic.LastAccessTime.QuadPart = basic.LastWriteTime.QuadPart = basic.ChangeTime.QuadPart = 0;
    if (!::SetFileInformationByHandle(Native(handle), FileBasicInfo, &basic, sizeof basic))
        return LastError("SetFileInformationByHandle");
    if (!OwnerOnly(permissions))
        return {};  // what the folder gives stays: no one is let read a file who could not before
    FileInfo info;
    if (const Error err = InfoOf(handle, info))
        return err;
    return OwnerOnly(info.mode) ? Error() : windows::MakeOwnOnly(Native(handle));
}

Error SetModified(const Handle& handle, FileTime modified)
{
    // 100-nanosecond ticks since 1601; the fields left 0 keep their values.
    constexpr std::int64_t TicksTo1970 = 116444736000000000LL;
    FILE_BASIC_INFO basic {};
    basic.LastWriteTime.QuadPart = TicksTo1970 + modified.seconds * 10000000 + modified.nanoseconds / 100;
    return ::SetFileInformationByHandle(Native(handle), FileBasicInfo, &basic, sizeof basic)
               ? Error()
               : LastError("SetFileInformationByHandle");
}

bool NewFilePermissions(std::uint32_t& permissions)
{
    permissions = 0644;  // what InfoOf tells of any file that is not read-only
    return true;
}

Error ReadAt(const Handle& handle, void* data, std::size_t size, std::uint64_t offset, std::size_t& read)
{
    read = 0;
    while (read < size) {
        const auto chunk = static_cast<DWORD>(std::min(size - read, MostAtOnce));
        DWORD n = 0;
        if (const Error err = TransferAt(Native(handle), static_cast<char*>(data) + read, chunk, offset + read, false, n))
            return err;
        if (n == 0)
            break;
        read += n;
    }
    return {};
}

Error WriteAt(const Handle& handle, const void* data, std::size_t size, std::uint64_t offset)
{
    std::size_t done = 0;
    while (done < size) {
        const auto chunk = static_cast<DWORD>(std::min(size - done, MostAtOnce));
        auto* bytes = const_cast<char*>(static_cast<const char*>(data)) + done;
        DWORD n = 0;
        if (const Error err = TransferAt(Native(handle), bytes, chunk, offset + done, true, n))
            return err;
        if (n == 0)
            return ErrorOfCode(ERROR_WRITE_FAULT, "WriteFile");  // nothing written, and no word why
        done += n;
    }
    return {};
}

Error Write(const Handle& handle, const void* data, std::size_t size)
{
    // An overlapped handle keeps its position only as a number: read it, write there, move it on.
    LARGE_INTEGER position {};
    if (!::SetFilePointerEx(Native(handle), LARGE_INTEGER {}, &position, FILE_CURRENT))
        return LastError("SetFilePointerEx");
    if (const Error err = WriteAt(handle, data, size, static_cast<std::uint64_t>(position.QuadPart)))
        return err;
    position.QuadPart += static_cast<LONGLONG>(size);
    return ::SetFilePointerEx(Native(handle), position, nullptr, FILE_BEGIN) ? Error() : LastError("SetFilePointerEx");
}

Error CopyRange(const Handle& in, const Handle& out, std::uint64_t size)
{
    return shared::CopyThroughBuffer(in, out, 0, size);
}

Error Sync(const Handle& handle)
{
    if (::FlushFileBuffers(Native(handle)))
        return {};
    const Error err = LastError("FlushFileBuffers");
    FileInfo info;
    if (InfoOf(handle, info) || !info.IsFolder())  // a handle only read through has nothing of its own to flush
        return err.Code() == ERROR_ACCESS_DENIED ? Error() : err;
    // A folder flushes only through a handle that may change it; where none is given, the file
    // system's own journal keeps its names.
    Handle writable;
    if (!OpenRelative(Native(handle), "", {FILE_ADD_FILE | SYNCHRONIZE, FileOpen, FileDirectoryFile}, writable))
        (void)::FlushFileBuffers(Native(writable));
    return {};
}

void StartWriteback(const Handle&, std::uint64_t, std::uint64_t)
{
    // Windows writes back on its own; there is no call that only starts it.
}

Error Lock(const Handle& handle)
{
    // Asked for without waiting, again until it is free: on a file open for overlapped I/O, Wine
    // leaves a contended lock's wait pending for ever and its result reads as taken at once, so two
    // runs held the store lock together.
    for (;;) {
        OVERLAPPED whole {};
        whole.hEvent = TransferEvent();
        if (!whole.hEvent)
            return ErrorOfCode(ERROR_NOT_ENOUGH_MEMORY, "CreateEventW");
        DWORD ignored = 0;
        if (::LockFileEx(Native(handle), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD, &whole) ||
            (::GetLastError() == ERROR_IO_PENDING && ::GetOverlappedResult(Native(handle), &whole, &ignored, TRUE)))
            return {};
        if (::GetLastError() != ERROR_LOCK_VIOLATION)
            return LastError("LockFileEx");
        ::Sleep(20);
    }
}

}  // namespace os
