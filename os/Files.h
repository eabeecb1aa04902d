#pragma once

#include "os/Handle.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The files and folders of the system, as the core sees them. Every function that fails returns or
// sets an error number of <cerrno>'s kind (ENOENT, EEXIST, ...), which ErrorText describes. Names are
// single names inside a folder open on a Handle: nothing is looked up by a path a second time.
namespace os {

// Which file a name leads to: equal ids are the same file, whatever its names.
struct FileId {
    std::uint64_t volume = 0;
    std::uint64_t high = 0;
    std::uint64_t low = 0;
    bool operator==(const FileId&) const = default;
};

struct FileTime {
    std::int64_t seconds = 0;
    std::int64_t nanoseconds = 0;
    bool operator==(const FileTime&) const = default;
};

enum class FileKind { Regular, Folder, Link, Other };

// What the core needs to know of a file.
struct FileInfo {
    FileId id;
    FileKind kind = FileKind::Other;
    std::uint64_t size = 0;
    FileTime modified;
    FileTime changed;  // the last change of its contents or of its status
    std::uint64_t links = 0;  // how many names it has
    // Unix type and permission bits, as a Zip entry's attributes keep them. Windows tells of a file
    // whether it is read-only and whether anyone but its owner, the runner and the system may read it.
    std::uint32_t mode = 0;
    std::uint64_t owner = 0;  // the owner's user number
    // Where an access list says who may change it (Windows): what it lets users other than its owner,
    // the runner and the system's accounts do. POSIX tells the same from `mode`.
    bool othersMayAdd = false;  // write it, or make names in it
    bool othersMayRemove = false;  // delete or rename it or the names in it, or change who may

    bool IsRegular() const { return kind == FileKind::Regular; }
    bool IsFolder() const { return kind == FileKind::Folder; }
    std::uint32_t Permissions() const { return mode & 07777; }
};

// The same file, with the same size and times: not written or swapped since `before` was taken.
bool Unchanged(const FileInfo& before, const FileInfo& now);

// Whose the file is, as the run sees it.
bool OwnedByRunner(const FileInfo& info);
// Neither the runner's nor the system's own account's: another user could change it.
bool OwnedByOther(const FileInfo& info);
// A folder in which other users may rename or delete files that are not theirs.
bool OthersMayRename(const FileInfo& folder);
// A folder in which users other than its owner may make names, sticky or not; a file they may write.
bool OthersMayWrite(const FileInfo& folder);

// How a folder's path is walked.
enum class FolderTrust {
    AsWritten,  // the path is followed as the system follows it
    OwnLinks,  // a symbolic link is followed only when the privileged account or the runner owns it
    OwnLinksAndFolders,  // and every folder on the way is theirs, and no one else may rename in it
};

// Opens the folder at `path` ("" is the current folder) to open, list and delete the files in it by
// name. Fails with an invalid handle and the reason in `why` (the error's text, or what on the way
// may not be trusted).
Handle OpenFolder(const std::string& path, FolderTrust trust, std::string& why);

// The folder open on `folder` and every folder above it up to the root, nearest first, each open
// and with its status: what a run's trust is checked against, whatever path led there. On Windows,
// the folders of the path the system resolves the handle to now, down to the drive's or share's root.
struct FolderOnTheWay {
    Handle handle;
    FileInfo info;
};
int FoldersAbove(const Handle& folder, std::vector<FolderOnTheWay>& chain);
// The words that end a refusal of the file or folder open on `handle` as one other users control,
// telling how to leave it to the system's own accounts alone, where the system needs them spelt out:
// on Windows, whose access lists a folder takes from the one above (a new folder at the root of
// drive C: lets Authenticated Users change it), the icacls line an administrator types, which takes
// every other account's access away and, where `ownedByOther`, gives it to the Administrators. ""
// on POSIX, where the refusal's words say whose it is and who may write, and for a drive's root.
std::string HowToKeepForTheSystem(const Handle& handle, bool ownedByOther);

// The name under which the file `id` stands in `folder`; "" when none does.
std::string NameIn(const Handle& folder, const FileId& id);

// Opens the file at `path`, following links, to read it, without waiting on a FIFO or a device.
Handle OpenToRead(const std::string& path, int& err);
// Opens the file at `path` to write it anew: made when missing, emptied when there.
Handle CreateOrEmpty(const std::string& path, int& err);
// Opens `name` in `folder` to read it. A symbolic link there is not followed: it fails with ELOOP.
Handle OpenAt(const Handle& folder, const std::string& name, int& err);
// Makes a new file `name` in `folder`, with `permissions` less the umask (on Windows, as
// SetPermissions gives them); fails with EEXIST when anything stands there.
Handle CreateAt(const Handle& folder, const std::string& name, std::uint32_t permissions, int& err);
// Opens `name` in `folder` to lock it, a file made when missing (readable by the runner only); a
// symbolic link is not followed.
Handle OpenLockFileAt(const Handle& folder, const std::string& name, int& err);
// Opens the folder `name` in `folder`, as OpenFolder opens one. A symbolic link there is not followed:
// it fails with ELOOP or ENOTDIR.
Handle OpenFolderAt(const Handle& folder, const std::string& name, int& err);
// Makes the folder `name` in `folder`, with the permissions a new folder gets (0777 less the umask;
// on Windows, what its folder passes on). Returns 0 or an error (EEXIST when anything stands there).
int MakeFolderAt(const Handle& folder, const std::string& name);
// A file without a name in the folder at `path` (or the system's temporary folder when it cannot hold
// one), removed when its last handle closes.
Handle CreateAnonymous(const std::string& path, int& err);
// A second handle on the same open file.
Handle Duplicate(const Handle& handle, int& err);

// The status of what `handle` is open on; of `name` in `folder`, a link not followed; of `path`,
// links followed. Return 0 or an error.
int InfoOf(const Handle& handle, FileInfo& info);
int InfoAt(const Handle& folder, const std::string& name, FileInfo& info);
int InfoOfPath(const std::string& path, FileInfo& info);

// The names in `folder`, but "." and "..".
std::vector<std::string> List(const Handle& folder, int& err);

// Removes `name` from `folder`. Returns 0 or an error.
int DeleteAt(const Handle& folder, const std::string& name);
// Removes `name` from `folder` only while it is still the very file `expected` describes, unchanged;
// sets `deleted` when it did. Returns 0 or an error (a name already gone is no error).
int DeleteListed(const Handle& folder, const std::string& name, const FileInfo& expected, bool& deleted);
// A process that has a file open, as the system shows it.
struct FileHolder {
    std::uint64_t pid = 0;
    std::string command;  // the name the system keeps for it; "" where it cannot be read
};

// What a run learnt of whether a file it would delete is open anywhere else.
struct OpenElsewhere {
    enum class Answer { No, Yes, CannotTell };
    Answer answer = Answer::No;
    std::vector<FileHolder> holders;  // Yes: the processes seen holding it, as far as the runner may see
    std::string why;  // CannotTell: why the system cannot tell
};

// DeleteListed for a file that may still be in use: it goes only on the system's word that no one
// else has it open (a journal still being written), else fails with EBUSY and stays, `open` saying
// what was found: open, or that it cannot be told (never deleted on a guess).
int DeleteListedUnlessOpen(const Handle& folder, const std::string& name, const FileInfo& expected, bool& deleted,
                           OpenElsewhere& open);
// How DeleteListedUnlessOpen would tell of the file open on `file` whether it is open elsewhere: ""
// where the system tells for certain; else why it may not, and what the run does then.
std::string HowOpenIsTold(const Handle& file);
// Gives `from` the name `to` in `folder`, in one step: `to` names the old file or the new one, never
// neither. Flush the folder after it (Sync) for the change to survive a power cut.
int ReplaceAt(const Handle& folder, const std::string& from, const std::string& to);
// Gives the file open on `file` the name `name` in `folder` as well, only where nothing stands, and
// flushes the folder. Fails with EXDEV across volumes.
int LinkAt(const Handle& file, const Handle& folder, const std::string& name);
// Renames `from` in `folder` to `to`, only where nothing stands (EEXIST otherwise), and flushes the
// folder: for file systems that keep one name a file (FAT), where LinkAt cannot.
int RenameNewAt(const Handle& folder, const std::string& from, const std::string& to);

// Whether the run may make and remove files in `folder`: 0 or the error it would meet.
int MayWriteIn(const Handle& folder);
// Gives the open file `permissions`. Windows keeps of them the read-only attribute and whether the
// group and others may read: where they may not, the file's access list lets only the runner and the
// system at it, as one made so by CreateAt; where they may, it keeps what it has.
int SetPermissions(const Handle& handle, std::uint32_t permissions);
// Gives the file open on `handle` the modification time `modified`. Returns 0 or an error.
int SetModified(const Handle& handle, FileTime modified);
// The permissions a new file gets (0666 less the umask); false when they cannot be told.
bool NewFilePermissions(std::uint32_t& permissions);

// Reads from `offset` until all `size` bytes are in or the file ends: returns the bytes read, or -1
// with `err` set.
std::int64_t ReadAt(const Handle& handle, void* data, std::size_t size, std::uint64_t offset, int& err);
// Writes all `size` bytes at the file's position, or at `offset`. Return 0 or an error.
int Write(const Handle& handle, const void* data, std::size_t size);
int WriteAt(const Handle& handle, const void* data, std::size_t size, std::uint64_t offset);
// Copies the first `size` bytes of `in` (all by default) to `out` from its position, inside the
// system where it can. Returns 0 or an error.
int CopyRange(const Handle& in, const Handle& out, std::uint64_t size = UINT64_MAX);
// Waits until the file's bytes, or the folder's names, are on the disk. Returns 0 or an error.
int Sync(const Handle& handle);
// Asks the disk to start on `length` bytes from `offset`, without waiting: a later Sync waits for less.
void StartWriteback(const Handle& handle, std::uint64_t offset, std::uint64_t length);

// Waits for the exclusive lock on the open file: held until the handle closes. Returns 0 or an error.
int Lock(const Handle& handle);

}  // namespace os
