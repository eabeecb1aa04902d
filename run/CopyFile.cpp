/*
 * Replaces a target file by way of a temporary file beside it. CopyFileReplacing fills the
 * temporary file, gives it the right permissions, flushes it and only then renames it, so the
 * target's name leads to the old contents or to the complete new ones. The steps share one error
 * value, and the first failure skips those after it.
 */
#include "run/CopyFile.h"

#include "run/FileOps.h"
#include "script/Failure.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

[[noreturn]] void RaiseCopyFailure(const std::string& source, const std::string& target, const std::string& reason)
{
    throw Failure("Cannot copy " + source + " to " + target + ": " + reason);
}

// Copies all of `in` to `out`; returns 0 or an errno. The kernel copies where it can.
int CopyContents(int in, int out)
{
    for (;;) {
        // With null offsets the kernel moves both files' own positions, so the buffered loop below
        // carries on where this one stopped. One call copies at most 1 GiB; 0 means the end of the
        // input.
        const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, 1 << 30, 0);
        if (n == 0)
            return 0;
        if (n > 0)
            continue;
        if (errno == EINTR)
            continue;
        if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
            return errno;
        break;  // no kernel copy between these files: copy through a buffer
    }
    std::vector<char> buffer(1 << 20);
    for (;;) {
        const ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return errno;
        if (n == 0)
            return 0;
        // A write may take only part of the piece, so the rest is offered again from `done`.
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(out, buffer.data() + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR)
                continue;
            if (w < 0)
                return errno;
            done += w;
        }
    }
}

// An existing target hands on its permission bits; a new one gets 0666 less the umask, so 0644
// under a umask of 022.
mode_t ModeForNewFile(const std::string& target)
{
    struct stat st {};
    if (::stat(target.c_str(), &st) == 0)
        return st.st_mode & 07777;
    // The umask can be read only by setting one, so it is put back at once.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

// A temporary file beside the target, removed again unless it is renamed into place.
class TemporaryBeside {
public:
    explicit TemporaryBeside(const std::string& target)
        : path_(FolderOf(target) + "/.orvandel-copy-XXXXXX")
    {
        // mkstemp writes the name it chose into `path_` itself.
        fd_ = FileDescriptor(::mkstemp(path_.data()));
        if (fd_.get() < 0)
            error_ = errno;
    }
    ~TemporaryBeside()
    {
        if (!settled_ && fd_.get() >= 0) {
            fd_.Close();
            ::unlink(path_.c_str());
        }
    }
    int Error() const { return error_; }
    int Fd() const { return fd_.get(); }
    const std::string& Path() const { return path_; }
    int CloseAndRename(const std::string& target)
    {
        if (const int err = fd_.Close())
            return err;
        if (::rename(path_.c_str(), target.c_str()) != 0) {
            // Saved first, as unlink may change errno.
            const int err = errno;
            ::unlink(path_.c_str());
            settled_ = true;
            return err;
        }
        settled_ = true;
        return 0;
    }

private:
    std::string path_;
    FileDescriptor fd_;
    int error_ = 0;
    bool settled_ = false;
};

}  // namespace

void CopyFileReplacing(const std::string& source, const std::string& target)
{
    struct stat existing {};
    // A rename asks for write permission on the folder, not on the file it replaces, so a target
    // without any write bit has to be refused here.
    if (::stat(target.c_str(), &existing) == 0 && (existing.st_mode & 0222) == 0)
        RaiseCopyFailure(source, target, "the target is read-only");

    FileDescriptor in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.get() < 0)
        RaiseCopyFailure(source, target, Reason(errno));

    TemporaryBeside temp(target);
    if (temp.Error())
        RaiseCopyFailure(source, target, Reason(temp.Error()));
    int err = CopyContents(in.get(), temp.Fd());
    // mkstemp creates the file for its owner alone (0600), so the mode is always set.
    if (!err && ::fchmod(temp.Fd(), ModeForNewFile(target)) != 0)
        err = errno;
    if (!err)
        err = SyncFile(temp.Fd());
    if (!err)
        err = temp.CloseAndRename(target);
    if (err)
        RaiseCopyFailure(source, target, Reason(err));
    SyncFolderOf(target);
}
