#pragma once

#include "os/Handle.h"
#include "store/LockFile.h"

#include <optional>
#include <string>

// One store into a folder at a time: ".orvandel-store.lock" in the destination folder, held from
// reading the target to putting the new one in its place, and removed then. Jobs of their own that
// store into one target (every timer fires at 00:15) take turns: the second merges into what the
// first stored.
// Refuses a store lock of another user's, which the run could never take: a Failure that starts with
// `failure` names it and its owner. The dry run makes the same test.
void RefuseStoreLockOfOthers(const os::Handle& folder, const std::string& failure);

class StoreLock {
public:
    // A failure to take it starts with `failure`.
    StoreLock(const os::Handle& folder, const std::string& failure);

private:
    std::optional<FolderLock> lock_;
};
