#include "store/LockFile.h"

#include "failure/Failure.h"
#include "os/Files.h"
#include "os/System.h"

namespace {

// Opens `name` in `folder`, a regular file of this user's own, and waits for its exclusive lock.
// A failure starts with `failure`.
os::Handle OpenLocked(const os::Handle& folder, const std::string& name, const std::string& failure)
{
    int err = 0;
    os::Handle file = os::OpenLockFileAt(folder, name, err);
    os::FileInfo info;
    if (err != 0 || (err = os::InfoOf(file, info)) != 0)
        throw Failure(failure + ": " + os::ErrorText(err));
    if (!info.IsRegular() || !os::OwnedByRunner(info))
        throw Failure(failure + ": " + name + " is not a file of this user's own");
    if (const int failed = os::Lock(file))
        throw Failure(failure + ": " + os::ErrorText(failed));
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
    return os::InfoOf(handle_, held) == 0 && held.links > 0 && os::InfoAt(folder, name, named) == 0 && held.id == named.id;
}
