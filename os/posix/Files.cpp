#include "os/Files.h"

#include "os/Pause.h"
#include "os/Shared.h"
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
using posix::Failed;
using posix::Fd;
using posix::Opened;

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

}  // namespace posix

namespace {

constexpr int ReadFlags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// Hands `size` bytes to `write(bytes, n, done)`, the system call `call`, until all are through.
template <typename WriteSome> Error WriteThrough(const void* data, std::size_t size, const char* call, WriteSome write)
{
    const auto* bytes = static_cast<const char*>(data);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = write(bytes + done, size - done, done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return Failed(call);
        done += static_cast<std::size_t>(n);
    }
    return {};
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

Error OpenToRead(const std::string& path, Handle& file)
{
    return Opened(::open(path.c_str(), ReadFlags), "open", file);
}

Error CreateOrEmpty(const std::string& path, Handle& file)
{
    return Opened(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666), "open", file);
}

Error OpenAt(const Handle& folder, const std::string& name, Handle& file)
{
    return Opened(::openat(Fd(folder), name.c_str(), ReadFlags | O_NOFOLLOW), "openat", file);
}

Error CreateAt(const Handle& folder, const std::string& name, std::uint32_t permissions, Handle& file)
{
    return Opened(::openat(Fd(folder), name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, permissions), "openat",
                  file);
}

Error OpenLockFileAt(const Handle& folder, const std::string& name, Handle& file)
{
    return Opened(::openat(Fd(folder), name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600),
                  "openat", file);
}

Error OpenFolderAt(const Handle& folder, const std::string& name, Handle& below)
{
    return Opened(::openat(Fd(folder), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC), "openat", below);
}

Error MakeFolderAt(const Handle& folder, const std::string& name)
{
    return ::mkdirat(Fd(folder), name.c_str(), 0777) == 0 ? Error() : Failed("mkdirat");
}

Error CreateAnonymous(const std::string& path, Handle& file)
{
    const Error err = Opened(::open(path.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600), "open", file);
    if (!err || (err.Code() != EOPNOTSUPP && err.Code() != EISDIR && err.Code() != EINVAL))
        return err;
    std::string name = path + "/.orvandel-spool-XXXXXX";
    if (const Error made = Opened(::mkostemp(name.data(), O_CLOEXEC), "mkostemp", file))
        return made;
    (void)::unlink(name.c_str());  // a name left behind costs no data: the handle is what is used
    return {};
}

Error Duplicate(const Handle& handle, Handle& copy)
{
    return Opened(::fcntl(Fd(handle), F_DUPFD_CLOEXEC, 0), "fcntl", copy);
}

Error InfoOf(const Handle& handle, FileInfo& info)
{
    struct stat st {};
    if (::fstat(Fd(handle), &st) != 0)
        return Failed("fstat");
    info = posix::InfoFrom(st);
    return {};
}

Error InfoAt(const Handle& folder, const std::string& name, FileInfo& info)
{
    struct stat st {};
    if (::fstatat(Fd(folder), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return Failed("fstatat");
    info = posix::InfoFrom(st);
    return {};
}

Error InfoOfPath(const std::string& path, FileInfo& info)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return Failed("stat");
    info = posix::InfoFrom(st);
    return {};
}

Error List(const Handle& folder, std::vector<std::string>& names)
{
    names.clear();
    // The listing reads through a descriptor of its own, so the folder's stays free for openat.
    const int fd = ::openat(Fd(folder), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = fd < 0 ? nullptr : ::fdopendir(fd);
    if (!dir) {
        const Error err = Failed(fd < 0 ? "openat" : "fdopendir");
        if (fd >= 0)
            (void)::close(fd);  // only read from
        return err;
    }
    const std::unique_ptr<DIR, int (*)(DIR*)> closer(dir, ::closedir);
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir);  // NOLINT(concurrency-mt-unsafe): a stream of its own
        if (!entry) {
            const Error err = errno == 0 ? Error() : Failed("readdir");
            if (err)
                names.clear();
            return err;
        }
        const std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
}

Error DeleteAt(const Handle& folder, const std::string& name)
{
    return ::unlinkat(Fd(folder), name.c_str(), 0) == 0 ? Error() : Failed("unlinkat");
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
        return "leases cannot be taken here: " + Error(err_, "fcntl").Text();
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

// A name gone meanwhile is no error for a deletion.
Error UnlessGone(const Error& err)
{
    return err.Code() == ENOENT ? Error() : err;
}

}  // namespace

Error DeleteListed(const Handle& folder, const std::string& name, const FileInfo& expected, bool& deleted)
{
    deleted = false;
    FileInfo now;
    if (const Error err = InfoAt(folder, name, now))
        return UnlessGone(err);
    if (!Unchanged(expected, now))
        return {};
    if (const Error err = DeleteAt(folder, name))
        return UnlessGone(err);
    deleted = true;
    return {};
}

Error DeleteListedUnlessOpen(const Handle& folder, const std::string& name, const FileInfo& expected, bool& deleted,
                             OpenElsewhere& open)
{
    deleted = false;
    open = {};
    Handle file;
    if (const Error err =
            Opened(::openat(Fd(folder), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC), "openat", file))
        return err.Code() == ELOOP ? Error() : UnlessGone(err);
    FileInfo now;
    if (const Error err = InfoOf(file, now))
        return err;
    if (!Unchanged(expected, now))
        return {};
    const DeleteLease lease(file);
    if (!lease.Held()) {
        open = lease.InUse() ? Holding(now.id) : AskProc(now.id, lease.Refusal());
        if (open.answer != OpenElsewhere::Answer::No)
            return {EBUSY, "fcntl F_SETLEASE"};
    }
    PauseAt("lease");
    // Still the very file looked at, under the lease: then its name goes.
    FileInfo named;
    if (const Error err = InfoAt(folder, name, named))
        return UnlessGone(err);
    if (named.id != now.id)
        return {};
    if (lease.Broken()) {  // opened meanwhile: whoever opened it waits until the lease is let go
        open = Holding(now.id);
        return {EBUSY, "fcntl F_GETLEASE"};
    }
    if (const Error err = DeleteAt(folder, name))
        return UnlessGone(err);
    deleted = true;
    return {};
}

std::string HowOpenIsTold(const Handle& file)
{
    FileInfo info;
    if (InfoOf(file, info))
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

Error ReplaceAt(const Handle& folder, const std::string& from, const std::string& to)
{
    return ::renameat(Fd(folder), from.c_str(), Fd(folder), to.c_str()) == 0 ? Error() : Failed("renameat");
}

Error RenameNewAt(const Handle& folder, const std::string& from, const std::string& to)
{
    if (::renameat2(Fd(folder), from.c_str(), Fd(folder), to.c_str(), RENAME_NOREPLACE) != 0)
        return Failed("renameat2");
    return Sync(folder);
}

Error LinkAt(const Handle& file, const Handle& folder, const std::string& name)
{
    // The descriptor's own name in /proc reaches the very file open on it, whatever its name holds by
    // now; a link made through it needs no privilege.
    const std::string path = "/proc/self/fd/" + std::to_string(Fd(file));
    if (::linkat(AT_FDCWD, path.c_str(), Fd(folder), name.c_str(), AT_SYMLINK_FOLLOW) != 0)
        return Failed("linkat");
    return Sync(folder);
}

Error MayWriteIn(const Handle& folder)
{
    return ::faccessat(Fd(folder), ".", W_OK | X_OK, AT_EACCESS) == 0 ? Error() : Failed("faccessat");
}

Error SetPermissions(const Handle& handle, std::uint32_t permissions)
{
    return ::fchmod(Fd(handle), permissions) == 0 ? Error() : Failed("fchmod");
}

Error SetModified(const Handle& handle, FileTime modified)
{
    const struct timespec times[2] = {{0, UTIME_OMIT},
                                      {static_cast<time_t>(modified.seconds), static_cast<long>(modified.nanoseconds)}};
    return ::futimens(Fd(handle), times) == 0 ? Error() : Failed("futimens");
}

bool NewFilePermissions(std::uint32_t& permissions)
{
    const int mask = CurrentUmask();
    permissions = 0666 & ~static_cast<std::uint32_t>(mask);
    return mask >= 0;
}

Error ReadAt(const Handle& handle, void* data, std::size_t size, std::uint64_t offset, std::size_t& read)
{
    read = 0;
    while (read < size) {
        const ssize_t n = ::pread(Fd(handle), static_cast<char*>(data) + read, size - read, static_cast<off_t>(offset + read));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return Failed("pread");
        if (n == 0)
            break;
        read += static_cast<std::size_t>(n);
    }
    return {};
}

Error Write(const Handle& handle, const void* data, std::size_t size)
{
    return WriteThrough(data, size, "write",
                        [fd = Fd(handle)](const char* bytes, std::size_t n, std::size_t) { return ::write(fd, bytes, n); });
}

Error WriteAt(const Handle& handle, const void* data, std::size_t size, std::uint64_t offset)
{
    return WriteThrough(data, size, "pwrite", [fd = Fd(handle), offset](const char* bytes, std::size_t n, std::size_t done) {
        return ::pwrite(fd, bytes, n, static_cast<off_t>(offset + done));
    });
}

Error CopyRange(const Handle& in, const Handle& out, std::uint64_t size)
{
    off_t from = 0;
    const auto left = [&] { return size - static_cast<std::uint64_t>(from); };
    while (left() > 0) {
        const ssize_t n = ::copy_file_range(Fd(in), &from, Fd(out), nullptr,
                                            static_cast<std::size_t>(std::min<std::uint64_t>(left(), 1u << 30)), 0);
        if (n == 0)
            return {};
        if (n > 0 || errno == EINTR)
            continue;
        if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
            return Failed("copy_file_range");
        break;  // no kernel copy between these files: copy through a buffer
    }
    return shared::CopyThroughBuffer(in, out, static_cast<std::uint64_t>(from), size);
}

Error Sync(const Handle& handle)
{
    return ::fsync(Fd(handle)) == 0 ? Error() : Failed("fsync");
}

void StartWriteback(const Handle& handle, std::uint64_t offset, std::uint64_t length)
{
    (void)::sync_file_range(Fd(handle), static_cast<off_t>(offset), static_cast<off_t>(length), SYNC_FILE_RANGE_WRITE);
}

Error Lock(const Handle& handle)
{
    while (::flock(Fd(handle), LOCK_EX) != 0)
        if (errno != EINTR)
            return Failed("flock");
    return {};
}

}  // namespace os
