#include "os/Files.h"

#include "os/Pause.h"
#include "os/Shared.h"
#include "os/System.h"
#include "os/posix/Descriptor.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace os {

using posix::Adopt;
using posix::Fd;

namespace posix {

FileInfo InfoFrom(const struct stat& st)
{
    FileInfo info;
    info.id = {static_cast<std::uint64_t>(st.st_dev), 0, static_cast<std::uint64_t>(st.st_ino)};
    info.kind = S_ISREG(st.st_mode)   ? FileKind::Regular
                : S_ISDIR(st.st_mode) ? FileKind::Folder
                : S_ISLNK(st.st_mode) ? FileKind::Link
                                      : FileKind::Other;
    info.size = static_cast<std::uint64_t>(st.st_size);
    info.modified = {st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
    info.changed = {st.st_ctim.tv_sec, st.st_ctim.tv_nsec};
    info.links = st.st_nlink;
    info.mode = st.st_mode;
    info.owner = st.st_uid;
    return info;
}

Handle StartOf(const std::string& path)
{
    return Adopt(::open(path.starts_with('/') ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
}

}  // namespace posix

namespace {

constexpr int ReadFlags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// Hands `size` bytes to `write(bytes, n, done)` until all are through; returns 0 or an errno.
template <typename WriteSome> int WriteThrough(const void* data, std::size_t size, WriteSome write)
{
    const auto* bytes = static_cast<const char*>(data);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = write(bytes + done, size - done, done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return errno;
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

// The process's umask, read without changing it; -1 when it cannot be read.
int CurrentUmask()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("Umask:"))
            return static_cast<int>(std::stoul(line.substr(6), nullptr, 8));
    return -1;
}

}  // namespace

bool Unchanged(const FileInfo& before, const FileInfo& now)
{
    return before.id == now.id && before.size == now.size && before.modified == now.modified && before.changed == now.changed;
}

bool OwnedByRunner(const FileInfo& info)
{
    static const uid_t runner = ::geteuid();  // asked once: a run asks for every file it lists
    return info.owner == runner;
}

bool OwnedByOther(const FileInfo& info)
{
    return info.owner != 0 && !OwnedByRunner(info);
}

bool OthersMayRename(const FileInfo& folder)
{
    return (folder.mode & (S_IWGRP | S_IWOTH)) && !(folder.mode & S_ISVTX);
}

bool OthersMayWrite(const FileInfo& folder)
{
    return (folder.mode & (S_IWGRP | S_IWOTH)) != 0;
}

Handle OpenToRead(const std::string& path, int& err)
{
    Handle handle = Adopt(::open(path.c_str(), ReadFlags));
    err = handle.IsOpen() ? 0 : errno;
    return handle;
}

Handle CreateOrEmpty(const std::string& path, int& err)
{
    Handle handle = Adopt(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    err = handle.IsOpen() ? 0 : errno;
    return handle;
}

Handle OpenAt(const Handle& folder, const std::string& name, int& err)
{
    Handle handle = Adopt(::openat(Fd(folder), name.c_str(), ReadFlags | O_NOFOLLOW));
    err = handle.IsOpen() ? 0 : errno;
    return handle;
}

Handle CreateAt(const Handle& folder, const std::string& name, std::uint32_t permissions, int& err)
{
    Handle handle = Adopt(::openat(Fd(folder), name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, permissions));
    err = handle.IsOpen() ? 0 : errno;
    return handle;
}

Handle OpenLockFileAt(const Handle& folder, const std::string& name, int& err)
{
    Handle handle =
        Adopt(::openat(Fd(folder), name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600));
    err = handle.IsOpen() ? 0 : errno;
    return handle;
}

Handle OpenFolderAt(const Handle& folder, const std::string& name, int& err)
{
    Handle handle = Adopt(::openat(Fd(folder), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    err = handle.IsOpen() ? 0 : errno;
    return handle;
}

int MakeFolderAt(const Handle& folder, const std::string& name)
{
    return ::mkdirat(Fd(folder), name.c_str(), 0777) == 0 ? 0 : errno;
}

Handle CreateAnonymous(const std::string& path, int& err)
{
    Handle handle = Adopt(::open(path.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    if (handle.IsOpen() || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) {
        err = handle.IsOpen() ? 0 : errno;
        return handle;
    }
    std::string name = path + "/.orvandel-spool-XXXXXX";
    handle = Adopt(::mkostemp(name.data(), O_CLOEXEC));
    err = handle.IsOpen() ? 0 : errno;
    if (handle.IsOpen())
        (void)::unlink(name.c_str());  // a name left behind costs no data: the handle is what is used
    return handle;
}

Handle Duplicate(const Handle& handle, int& err)
{
    Handle copy = Adopt(::fcntl(Fd(handle), F_DUPFD_CLOEXEC, 0));
    err = copy.IsOpen() ? 0 : errno;
    return copy;
}

int InfoOf(const Handle& handle, FileInfo& info)
{
    struct stat st {};
    if (::fstat(Fd(handle), &st) != 0)
        return errno;
    info = posix::InfoFrom(st);
    return 0;
}

int InfoAt(const Handle& folder, const std::string& name, FileInfo& info)
{
    struct stat st {};
    if (::fstatat(Fd(folder), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno;
    info = posix::InfoFrom(st);
    return 0;
}

int InfoOfPath(const std::string& path, FileInfo& info)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return errno;
    info = posix::InfoFrom(st);
    return 0;
}

std::vector<std::string> List(const Handle& folder, int& err)
{
    // The listing reads through a descriptor of its own, so the folder's stays free for openat.
    const int fd = ::openat(Fd(folder), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = fd < 0 ? nullptr : ::fdopendir(fd);
    if (!dir) {
        err = errno;
        if (fd >= 0)
            (void)::close(fd);  // only read from
        return {};
    }
    const std::unique_ptr<DIR, int (*)(DIR*)> closer(dir, ::closedir);
    std::vector<std::string> names;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir);  // NOLINT(concurrency-mt-unsafe): a stream of its own
        if (!entry) {
            err = errno;
            return err == 0 ? names : std::vector<std::string>();
        }
        const std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
}

int DeleteAt(const Handle& folder, const std::string& name)
{
    return ::unlinkat(Fd(folder), name.c_str(), 0) == 0 ? 0 : errno;
}

namespace {

// The break of a lease is told the holder by a signal (SIGIO) whose default ends the process: the run
// asks the lease itself whether it broke, and so ignores the signal, before it takes its first lease.
void IgnoreLeaseBreakSignal()
{
    static const bool ignored = [] {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        (void)::sigemptyset(&ignore.sa_mask);
        return ::sigaction(SIGIO, &ignore, nullptr) == 0;
    }();
    (void)ignored;
}

// A write lease, which the system grants only while no one else has the file open, and breaks (after
// a grace period) for anyone who opens it: held across the last look and the unlink, it keeps a file
// that is still being written. Where the file system knows no leases, or the runner may not take one
// (another user's file, without the capability CAP_LEASE), the lease says nothing either way.
class DeleteLease {
public:
    explicit DeleteLease(const Handle& file) : fd_(Fd(file))
    {
        IgnoreLeaseBreakSignal();
        held_ = ::fcntl(fd_, F_SETLEASE, F_WRLCK) == 0;
        err_ = held_ ? 0 : errno;
    }
    ~DeleteLease()
    {
        if (held_)
            (void)::fcntl(fd_, F_SETLEASE, F_UNLCK);
    }
    DeleteLease(const DeleteLease&) = delete;
    DeleteLease& operator=(const DeleteLease&) = delete;

    bool Held() const { return held_; }
    // Refused because someone else has the file open.
    bool InUse() const { return err_ == EAGAIN || err_ == EBUSY; }
    // Held, and someone opened the file since: the lease is being broken for them.
    bool Broken() const { return held_ && ::fcntl(fd_, F_GETLEASE) != F_WRLCK; }
    // Why no lease could be had at all.
    std::string Refusal() const
    {
        if (err_ == EACCES || err_ == EPERM)
            return "leases cannot be taken on other users' files here: that takes the capability CAP_LEASE";
        if (err_ == EINVAL || err_ == ENOSYS || err_ == EOPNOTSUPP)
            return "leases cannot be taken here: the file system, or the system's setting fs.leases-enable, allows none";
        return "leases cannot be taken here: " + ErrorText(err_);
    }

private:
    int fd_;
    bool held_ = false;
    int err_ = 0;
};

OpenElsewhere Holding(const FileId& id)
{
    return {OpenElsewhere::Answer::Yes, posix::LookInProc(&id).holders, ""};
}

// Without a lease, what /proc shows: open where a process is seen holding it, free only where every
// process's open files were seen.
OpenElsewhere AskProc(const FileId& id, const std::string& refusal)
{
    posix::ProcLook look = posix::LookInProc(&id);
    if (!look.holders.empty())
        return {OpenElsewhere::Answer::Yes, std::move(look.holders), ""};
    if (look.blind.empty())
        return {};
    return {OpenElsewhere::Answer::CannotTell, {}, refusal + ", and " + look.blind};
}

}  // namespace

int DeleteListed(const Handle& folder, const std::string& name, const FileInfo& expected, bool& deleted)
{
    deleted = false;
    FileInfo now;
    if (const int err = InfoAt(folder, name, now))
        return err == ENOENT ? 0 : err;
    if (!Unchanged(expected, now))
        return 0;
    if (const int err = DeleteAt(folder, name))
        return err == ENOENT ? 0 : err;
    deleted = true;
    return 0;
}

int DeleteListedUnlessOpen(const Handle& folder, const std::string& name, const FileInfo& expected, bool& deleted,
                           OpenElsewhere& open)
{
    deleted = false;
    open = {};
    const Handle file = Adopt(::openat(Fd(folder), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!file.IsOpen())
        return errno == ENOENT || errno == ELOOP ? 0 : errno;
    FileInfo now;
    if (const int err = InfoOf(file, now))
        return err;
    if (!Unchanged(expected, now))
        return 0;
    const DeleteLease lease(file);
    if (!lease.Held()) {
        open = lease.InUse() ? Holding(now.id) : AskProc(now.id, lease.Refusal());
        if (open.answer != OpenElsewhere::Answer::No)
            return EBUSY;
    }
    PauseAt("lease");
    // Still the very file looked at, under the lease: then its name goes.
    FileInfo named;
    if (const int err = InfoAt(folder, name, named))
        return err == ENOENT ? 0 : err;
    if (named.id != now.id)
        return 0;
    if (lease.Broken()) {  // opened meanwhile: whoever opened it waits until the lease is let go
        open = Holding(now.id);
        return EBUSY;
    }
    if (const int err = DeleteAt(folder, name))
        return err == ENOENT ? 0 : err;
    deleted = true;
    return 0;
}

std::string HowOpenIsTold(const Handle& file)
{
    FileInfo info;
    if (InfoOf(file, info) != 0)
        return "";
    const DeleteLease lease(file);
    if (lease.Held() || lease.InUse())
        return "";
    const posix::ProcLook look = posix::LookInProc(nullptr);
    if (look.blind.empty())
        return lease.Refusal() + "; a run looks in /proc instead for the programs that hold a journal open, and sees them all";
    return lease.Refusal() + ", and " + look.blind +
           ": a run cannot tell whether a journal is open, and keeps every one, with a warning, never deleting on a guess";
}

int ReplaceAt(const Handle& folder, const std::string& from, const std::string& to)
{
    return ::renameat(Fd(folder), from.c_str(), Fd(folder), to.c_str()) == 0 ? 0 : errno;
}

int RenameNewAt(const Handle& folder, const std::string& from, const std::string& to)
{
    if (::renameat2(Fd(folder), from.c_str(), Fd(folder), to.c_str(), RENAME_NOREPLACE) != 0)
        return errno;
    return Sync(folder);
}

int LinkAt(const Handle& file, const Handle& folder, const std::string& name)
{
    // The descriptor's own name in /proc reaches the very file open on it, whatever its name holds by
    // now; a link made through it needs no privilege.
    const std::string path = "/proc/self/fd/" + std::to_string(Fd(file));
    if (::linkat(AT_FDCWD, path.c_str(), Fd(folder), name.c_str(), AT_SYMLINK_FOLLOW) != 0)
        return errno;
    return Sync(folder);
}

int MayWriteIn(const Handle& folder)
{
    return ::faccessat(Fd(folder), ".", W_OK | X_OK, AT_EACCESS) == 0 ? 0 : errno;
}

int SetPermissions(const Handle& handle, std::uint32_t permissions)
{
    return ::fchmod(Fd(handle), permissions) == 0 ? 0 : errno;
}

int SetModified(const Handle& handle, FileTime modified)
{
    const struct timespec times[2] = {{0, UTIME_OMIT},
                                      {static_cast<time_t>(modified.seconds), static_cast<long>(modified.nanoseconds)}};
    return ::futimens(Fd(handle), times) == 0 ? 0 : errno;
}

bool NewFilePermissions(std::uint32_t& permissions)
{
    const int mask = CurrentUmask();
    permissions = 0666 & ~static_cast<std::uint32_t>(mask);
    return mask >= 0;
}

std::int64_t ReadAt(const Handle& handle, void* data, std::size_t size, std::uint64_t offset, int& err)
{
    std::size_t done = 0;
    err = 0;
    while (done < size) {
        const ssize_t n = ::pread(Fd(handle), static_cast<char*>(data) + done, size - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            err = errno;
            return -1;
        }
        if (n == 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    return static_cast<std::int64_t>(done);
}

int Write(const Handle& handle, const void* data, std::size_t size)
{
    return WriteThrough(data, size,
                        [fd = Fd(handle)](const char* bytes, std::size_t n, std::size_t) { return ::write(fd, bytes, n); });
}

int WriteAt(const Handle& handle, const void* data, std::size_t size, std::uint64_t offset)
{
    return WriteThrough(data, size, [fd = Fd(handle), offset](const char* bytes, std::size_t n, std::size_t done) {
        return ::pwrite(fd, bytes, n, static_cast<off_t>(offset + done));
    });
}

int CopyRange(const Handle& in, const Handle& out, std::uint64_t size)
{
    off_t from = 0;
    const auto left = [&] { return size - static_cast<std::uint64_t>(from); };
    while (left() > 0) {
        const ssize_t n = ::copy_file_range(Fd(in), &from, Fd(out), nullptr,
                                            static_cast<std::size_t>(std::min<std::uint64_t>(left(), 1u << 30)), 0);
        if (n == 0)
            return 0;
        if (n > 0 || errno == EINTR)
            continue;
        if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
            return errno;
        break;  // no kernel copy between these files: copy through a buffer
    }
    return shared::CopyThroughBuffer(in, out, static_cast<std::uint64_t>(from), size);
}

int Sync(const Handle& handle)
{
    return ::fsync(Fd(handle)) == 0 ? 0 : errno;
}

void StartWriteback(const Handle& handle, std::uint64_t offset, std::uint64_t length)
{
    (void)::sync_file_range(Fd(handle), static_cast<off_t>(offset), static_cast<off_t>(length), SYNC_FILE_RANGE_WRITE);
}

int Lock(const Handle& handle)
{
    while (::flock(Fd(handle), LOCK_EX) != 0)
        if (errno != EINTR)
            return errno;
    return 0;
}

}  // namespace os
