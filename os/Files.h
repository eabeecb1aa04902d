#pragma once

#include "os/Error.h"
#include "os/Handle.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The files and folders of the system, as the core sees them. Every function that can fail returns an
// Error (os/Error.h), its results in its last parameters; a handle it fails to open is left closed.
// Names are single names inside a folder open on a Handle: nothing is looked up by a path a second time.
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

// Opens the folder at `path` ("" is the current folder), following its path as the system does, to
// open, list and delete the files in it by name.
Error OpenFolder(const std::string& path, Handle& folder);

// The steps of a walk that takes a path one name at a time, for a run that judges every name on the
// way before it goes on (trust/): nothing on it is followed unseen.
struct WalkStart {
    Handle folder;  // where the walk starts
    std::string shown;  // that folder as a person writes it: "/", "C:\", "." for a relative path
    std::vector<std::string> names;  // the names to take from there, in order
};
// Where the walk of `path` starts, and the names it takes from there: from the root for a path that
// has one ("/"), else from `from`, or from the current folder where `from` is not open. Windows
// makes every path whole first, as it reads one: from a drive's or a share's root, '/' read as '\',
// "." and ".." taken away by their names.
Error StartWalk(const std::string& path, const Handle& from, WalkStart& start);
// Opens `name` in `folder` as one step of such a walk: a symbolic link there (a junction too) is
// opened itself, not followed. Its status (InfoOf) tells what it is.
Error OpenStep(const Handle& folder, const std::string& name, Handle& step);
// Where the walk goes on past the symbolic link `name` in `folder`, open on `link`: on POSIX from
// where the path written in it starts (its root, or `folder`), with that path's names to take; on
// Windows from the folder the system resolves it to now, with none (the system has followed every
// link on its way), shown by the link's name.
Error FollowLink(const Handle& folder, const std::string& name, const Handle& link, WalkStart& next);
// The folder a walk ended on, open on `step`, opened as OpenFolder opens one.
Error OpenWalked(Handle step, Handle& folder);

// The folder open on `folder` and every folder above it up to the root, nearest first, each open
// and with its status: what a run's trust is checked against, whatever path led there. On Windows,
// the folders of the path the system resolves the handle to now, down to the drive's or share's root.
struct FolderOnTheWay {
    Handle handle;
    FileInfo info;
};
Error FoldersAbove(const Handle& folder, std::vector<FolderOnTheWay>& chain);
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
Error OpenToRead(const std::string& path, Handle& file);
// Opens the file at `path` to write it anew: made when missing, emptied when there.
Error CreateOrEmpty(const std::string& path, Handle& file);
// Opens `name` in `folder` to read it. A symbolic link there is not followed: it fails as
// Condition::Link.
Error OpenAt(const Handle& folder, const std::string& name, Handle& file);
// Makes a new file `name` in `folder`, with `permissions` less the umask (on Windows, as
// SetPermissions gives them); fails as Condition::Exists when anything stands there.
Error CreateAt(const Handle& folder, const std::string& name, std::uint32_t permissions, Handle& file);
// Opens `name` in `folder` to lock it, a file made when missing (readable by the runner only); a
// symbolic link is not followed.
Error OpenLockFileAt(const Handle& folder, const std::string& name, Handle& file);
// Opens the folder `name` in `folder`, as OpenFolder opens one. A symbolic link there is not followed:
// it fails as Condition::Link or Condition::NotFolder.
Error OpenFolderAt(const Handle& folder, const std::string& name, Handle& below);
// Makes the folder `name` in `folder`, with the permissions a new folder gets (0777 less the umask;
// on Windows, what its folder passes on); fails as Condition::Exists when anything stands there.
Error MakeFolderAt(const Handle& folder, const std::string& name);
// A file without a name in the folder at `path` (or the system's temporary folder when it cannot hold
// one), removed when its last handle closes.
Error CreateAnonymous(const std::string& path, Handle& file);
// A second handle on the same open file.
Error Duplicate(const Handle& handle, Handle& copy);

// The status of what `handle` is open on; of `name` in `folder`, a link not followed; of `path`,
// links followed.
Error InfoOf(const Handle& handle, FileInfo& info);
Error InfoAt(const Handle& folder, const std::string& name, FileInfo& info);
Error InfoOfPath(const std::string& path, FileInfo& info);

// The names in `folder`, but "." and "..".
Error List(const Handle& folder, std::vector<std::string>& names);

// Removes `name` from `folder`.
Error DeleteAt(const Handle& folder, const std::string& name);
// Removes `name` from `folder` only while it is still the very file `expected` describes, unchanged;
// sets `deleted` when it did. A name already gone is no error.
Error DeleteListed(const Handle& folder, const std::string& name, const FileInfo& expected, bool& deleted);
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
// else has it open (a journal still being written), else fails as Condition::InUse and stays, `open`
// saying what was found: open, or that it cannot be told (never deleted on a guess).
Error DeleteListedUnlessOpen(const Handle& folder, const std::string& name, const FileInfo& expected, bool& deleted,
                             OpenElsewhere& open);
// How DeleteListedUnlessOpen would tell of the file open on `file` whether it is open elsewhere: ""
// where the system tells for certain; else why it may not, and what the run does then.
std::string HowOpenIsTold(const Handle& file);
// Gives `from` the name `to` in `folder`, in one step: `to` names the old file or the new one, never
// neither. Flush the folder after it (Sync) for the change to survive a power cut.
Error ReplaceAt(const Handle& folder, const std::string& from, const std::string& to);
// Gives the file open on `file` the name `name` in `folder` as well, only where nothing stands, and
// flushes the folder. Fails across volumes, and as Condition::NoHardLinks where the file system
// keeps one name a file.
Error LinkAt(const Handle& file, const Handle& folder, const std::string& name);
// Renames `from` in `folder` to `to`, only where nothing stands (Condition::Exists otherwise), and
// flushes the folder: for file systems that keep one name a file (FAT), where LinkAt cannot.
Error RenameNewAt(const Handle& folder, const std::string& from, const std::string& to);

// Whether the run may make and remove files in `folder`: the error it would meet.
Error MayWriteIn(const Handle& folder);
// Gives the open file `permissions`. Windows keeps of them the read-only attribute and whether the
// group and others may read: where they may not, the file's access list lets only the runner and the
// system at it, as one made so by CreateAt; where they may, it keeps what it has.
Error SetPermissions(const Handle& handle, std::uint32_t permissions);
// Gives the file open on `handle` the modification time `modified`.
Error SetModified(const Handle& handle, FileTime modified);
// The permissions a new file gets (0666 less the umask); false when they cannot be told.
bool NewFilePermissions(std::uint32_t& permissions);

// Reads from `offset` until all `size` bytes are in or the file ends, `read` of them.
Error ReadAt(const Handle& handle, void* data, std::size_t size, std::uint64_t offset, std::size_t& read);
// Writes all `size` bytes at the file's position, or at `offset`.
Error Write(const Handle& handle, const void* data, std::size_t size);
Error WriteAt(const Handle& handle, const void* data, std::size_t size, std::uint64_t offset);
// Copies the first `size` bytes of `in` (all by default) to `out` from its position, inside the
// system where it can.
Error CopyRange(const Handle& in, const Handle& out, std::uint64_t size = UINT64_MAX);
// Waits until the file's bytes, or the folder's names, are on the disk.
Error Sync(const Handle& handle);
// Asks the disk to start on `length` bytes from `offset`, without waiting: a later Sync waits for less.
void StartWriteback(const Handle& handle, std::uint64_t offset, std::uint64_t length);

// Waits for the exclusive lock on the open file: held until the handle closes.
Error Lock(const Handle& handle);

}  // namespace os
