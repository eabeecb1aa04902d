#include "zip/JobLock.h"

#include "posix/ErrnoText.h"
#include "script/Failure.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Opens `name` in `folder`, a regular file of this user's own, and waits for its exclusive lock.
// A failure starts with `failure`.
FileDescriptor OpenLocked(int folder, const std::string& name, const std::string& failure)
{
    FileDescriptor fd(::openat(folder, name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600));
    struct stat st {};
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0)
        throw Failure(failure + ": " + ErrnoText(errno));
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid())
        throw Failure(failure + ": " + name + " is not a file of this user's own");
    while (::flock(fd.get(), LOCK_EX) != 0)
        if (errno != EINTR)
            throw Failure(failure + ": " + ErrnoText(errno));
    return fd;
}

// Whether `name` still names the locked file: the holder before us may have removed it meanwhile.
bool StillNamed(int folder, const std::string& name, const FileDescriptor& fd)
{
    struct stat held {};
    struct stat named {};
    return ::fstat(fd.get(), &held) == 0 && held.st_nlink > 0 &&
           ::fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && held.st_dev == named.st_dev &&
           held.st_ino == named.st_ino;
}

constexpr char StoreLockName[] = ".orvandel-store.lock";

}  // namespace

LockFile::LockFile(int folder, const std::string& name, const std::string& failure) : fd_(OpenLocked(folder, name, failure)) {}

namespace {

std::string JobLockName(const std::string& workingName)
{
    return "." + workingName + ".lock";
}

}  // namespace

JobLock::JobLock(const std::string& workingName)
    : lock_(AT_FDCWD, JobLockName(workingName), "Cannot lock the job with " + JobLockName(workingName))
{
}

StoreLock::StoreLock(int folder, const std::string& failure) : folder_(folder)
{
    do
        fd_ = OpenLocked(folder, StoreLockName, failure);
    while (!StillNamed(folder, StoreLockName, fd_));
}

// Removed while still held, so that a waiting store finds it gone and makes a new one.
StoreLock::~StoreLock()
{
    (void)::unlinkat(folder_, StoreLockName, 0);
}
