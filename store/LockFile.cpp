#include "store/LockFile.h"

#include "failure/Failure.h"
#include "os/Error.h"
#include "os/Files.h"

#include <utility>

namespace {

// Opens `name` in `folder`, a regular file of this user's own, and waits for its exclusive lock.
// A failure starts with `failure`.
os::Handle OpenLocked(const os::Handle& folder, const std::string& name, const std::string& failure)
{
    const std::string notOwn = failure + ": " + name + " is not a file of this user's own";
    os::Handle file;
    if (const os::Error err = os::OpenLockFileAt(folder, name, file)) {
        // A folder or a link at the name fails the open; it is told as the dry run's look tells it.
        os::FileInfo standing;
        if (!os::InfoAt(folder, name, standing) && !standing.IsRegular())
            throw Failure(notOwn);
        throw Failure(failure + ": " + err.Text());
    }
    os::FileInfo info;
    if (const os::Error err = os::InfoOf(file, info))
        throw Failure(failure + ": " + err.Text());
    if (!info.IsRegular() || !os::OwnedByRunner(info))
        throw Failure(notOwn);
    if (const os::Error err = os::Lock(file))
        throw Failure(failure + ": " + err.Text());
    return file;
}

}  // namespace

LockFile::LockFile(const os::Handle& folder, const std::string& name, const std::string& failure)
    : handle_(OpenLocked(folder, name, failure))
{
}

bool LockFile::StillNamed(const os::Handle& folder, const std::string& name) const
{
    os::FileInfo held;
    os::FileInfo named;
    return !os::InfoOf(handle_, held) && held.links > 0 && !os::InfoAt(folder, name, named) && held.id == named.id;
}

FolderLock::FolderLock(const os::Handle& folder, std::string name, const std::string& failure)
    : folder_(folder), name_(std::move(name))
{
    do
        lock_.emplace(folder_, name_, failure);
    while (!lock_->StillNamed(folder_, name_));
}

FolderLock::~FolderLock()
{
    (void)os::DeleteAt(folder_, name_);
}
