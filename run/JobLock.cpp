#include "run/JobLock.h"

#include "posix/ErrnoText.h"
#include "script/Failure.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

JobLock::JobLock(const std::string& workingName)
{
    const std::string name = "." + workingName + ".lock";
    fd_ = FileDescriptor(::open(name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600));
    struct stat st {};
    if (fd_.get() < 0 || ::fstat(fd_.get(), &st) != 0)
        throw Failure("Cannot lock the job with " + name + ": " + ErrnoText(errno));
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid())
        throw Failure("Cannot lock the job with " + name + ": it is not a file of this user's own");
    while (::flock(fd_.get(), LOCK_EX) != 0)
        if (errno != EINTR)
            throw Failure("Cannot lock the job with " + name + ": " + ErrnoText(errno));
}
