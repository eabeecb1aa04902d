#include "zip/StoreLock.h"

#include "os/Files.h"

namespace {

constexpr char StoreLockName[] = ".orvandel-store.lock";

}  // namespace

StoreLock::StoreLock(const os::Handle& folder, const std::string& failure) : folder_(folder)
{
    do
        lock_.emplace(folder, StoreLockName, failure);
    while (!lock_->StillNamed(folder, StoreLockName));
}

// Removed while still held, so that a waiting store finds it gone and makes a new one.
StoreLock::~StoreLock()
{
    (void)os::DeleteAt(folder_, StoreLockName);
}
