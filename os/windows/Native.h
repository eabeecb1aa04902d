#pragma once

#include "os/Error.h"
#include "os/Files.h"

#include <cstddef>
#include <string>
#include <windows.h>
#include <winternl.h>

// Not declared by MinGW's headers.
extern "C" NTSTATUS NTAPI NtQueryDirectoryFile(HANDLE folder, HANDLE event, PVOID apc, PVOID context, PIO_STATUS_BLOCK io,
                                               PVOID data, ULONG size, FILE_INFORMATION_CLASS kind, BOOLEAN single,
                                               PUNICODE_STRING mask, BOOLEAN restart);
extern "C" NTSTATUS NTAPI NtQuerySecurityObject(HANDLE handle, SECURITY_INFORMATION asked, PSECURITY_DESCRIPTOR descriptor,
                                                ULONG size, PULONG needed);
extern "C" NTSTATUS NTAPI NtSetSecurityObject(HANDLE handle, SECURITY_INFORMATION given, PSECURITY_DESCRIPTOR descriptor);

// What the Windows implementation shares between its files. Every handle of a file is opened for
// overlapped I/O, so that reads and writes at an offset leave the file's position alone, as they do
// on POSIX; folder handles are synchronous, for listing.
namespace os::windows {

inline HANDLE Native(const Handle& handle)
{
    return reinterpret_cast<HANDLE>(handle.get());
}

// A handle on `handle`, which may be INVALID_HANDLE_VALUE or null.
inline Handle Adopt(HANDLE handle)
{
    return handle == INVALID_HANDLE_VALUE || handle == nullptr ? Handle() : Handle(reinterpret_cast<Handle::Native>(handle));
}

// The error of the Win32 call `call` that just failed (GetLastError), of a Win32 error, and of an NT
// status: the Win32 error it stands for, or the status itself (negative) where it stands for none.
Error LastError(const char* call);
inline Error ErrorOfCode(DWORD code, const char* call)
{
    return Error(static_cast<int>(code), call);
}
Error ErrorOfStatus(NTSTATUS status, const char* call);

// Win32 errors MinGW's headers do not name.
constexpr DWORD DeletePending = 303, StoppedOnSymlink = 681, DiskQuotaExceeded = 1295, CantResolveFilename = 1921,
                ReparsePointEncountered = 4395;

// The core's text, UTF-8, as the system's UTF-16, and back: every name Windows has is spelled so,
// whatever the ANSI code page holds. Both fail rather than make up a character: bytes that are no
// UTF-8, or a name with half a surrogate pair, would otherwise read as another file's.
bool Wide(const std::string& text, std::wstring& wide);
bool Narrow(const std::wstring& wide, std::string& text);

// The same for a text that is only read by a person (a log line, a message): what cannot be
// converted becomes U+FFFD.
std::wstring WideText(const std::string& text);
std::string TextOf(const std::wstring& wide);

// How many bytes the UTF-8 sequence a byte `lead` starts takes: one for a byte that starts none.
constexpr std::size_t SequenceLength(unsigned char lead)
{
    return lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
}

// Has std::cout, std::cerr and std::clog take the core's text and write it to the C library's standard
// streams as Windows reads it there: a console in its own characters, a file or a pipe in the ANSI
// code page.
void WriteStandardStreamsAsText();

// Replaces main's arguments, which the C library gives in the ANSI code page, with the command line's
// words in the core's text: a name the code page cannot spell keeps its characters. They stay valid
// until the program ends.
void TakeArgumentsAsText(int& argc, char**& argv);

// What the system says of the open file or folder.
Error InfoFrom(HANDLE handle, FileInfo& info);

// The identity of the open file. The volume of each handle is told by the system once
// and kept until the handle closes (ForgetVolume): a handle opened through a folder without following
// a reparse point, or a copy of a handle, takes the volume of the one it came from (SameVolumeAs).
Error IdOf(HANDLE handle, FileId& id);
void SameVolumeAs(HANDLE handle, HANDLE other);
void ForgetVolume(HANDLE handle);

// Who controls the open file, from its security descriptor: FileInfo's owner (0 for the system's own
// accounts, SYSTEM, the Administrators group and TrustedInstaller, else a hash of the owner's SID),
// what its access list lets other users do, and, for a regular file, the group's and others' read
// bits of its mode: off where no one but its owner, the runner and the system may read it.
void ControlFrom(HANDLE handle, FileInfo& info);

// A security descriptor whose access list lets only the runner and SYSTEM at the file, and takes
// nothing from the folder's: for a file no more readable than files only their owner may read. Null
// when it could not be made.
PSECURITY_DESCRIPTOR OwnOnly();
// Gives the open file that access list.
Error MakeOwnOnly(HANDLE handle);

// Whether an open handle is on a symbolic link or a junction (a reparse point that names another
// file), rather than on a file or folder.
bool IsNameSurrogate(HANDLE handle);

constexpr ULONG ShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// NtCreateFile's option to open a reparse point itself rather than what it leads to.
constexpr ULONG FileOpenReparsePoint = 0x200000;
// NtCreateFile's names for opening what is there, a folder, and with transfers waited for.
constexpr ULONG FileOpen = 1, FileDirectoryFile = 0x1, FileSynchronousIo = 0x20;
// What a folder is opened for, to be listed, walked and asked after; what a file is opened for to
// be asked after.
constexpr ACCESS_MASK FolderAccess = FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | READ_CONTROL | SYNCHRONIZE;
constexpr ACCESS_MASK StatusAccess = FILE_READ_ATTRIBUTES | READ_CONTROL | SYNCHRONIZE;

// What NtCreateFile is asked for, relative to an open folder.
struct Open {
    ACCESS_MASK access = 0;
    ULONG disposition = 1;  // FILE_OPEN
    ULONG options = 0;
    ULONG attributes = FILE_ATTRIBUTE_NORMAL;
    ULONG share = ShareAll;  // what others may do with the file while it is open
    PSECURITY_DESCRIPTOR security = nullptr;  // what a file made gets, rather than what its folder passes on
};

// Opens the single `name` (no folder separators) inside `folder`, through the folder's handle: the
// folder's own path is not looked up again. "" opens the folder itself once more.
Error OpenRelative(HANDLE folder, const std::string& name, const Open& how, Handle& file);
// The same for a name in the system's UTF-16, which the caller has checked is a single name.
Error OpenRelative(HANDLE folder, std::wstring name, const Open& how, Handle& file);

// Sets information of `kind` on the open file: the NT status.
NTSTATUS SetInformation(HANDLE handle, void* data, ULONG size, int kind);

}  // namespace os::windows
