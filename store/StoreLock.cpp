#include "store/StoreLock.h"

#include "failure/Failure.h"
#include "os/Error.h"
#include "os/Files.h"
#include "os/System.h"

#include <string>

namespace {

constexpr char StoreLockName[] = ".orvandel-store.lock";

}  // namespace

void RefuseStoreLockOfOthers(const os::Handle& folder, const std::string& failure)
{
    os::FileInfo info;
    if (!os::InfoAt(folder, StoreLockName, info) && !os::OwnedByRunner(info))
        throw Failure(failure + ": the store lock " + std::string(StoreLockName) + " in its folder belongs to the user " +
                      os::UserName(info.owner) +
                      ", whose jobs store there; it was left as it is: remove it, or give "
                      "each user's jobs a destination of their own");
}

StoreLock::StoreLock(const os::Handle& folder, const std::string& failure)
{
    RefuseStoreLockOfOthers(folder, failure);
    lock_.emplace(folder, StoreLockName, failure);
}
