#pragma once

#include "os/Handle.h"

#include <optional>
#include <string>

// An exclusive lock on a hidden file of the run's own in `folder`, held until it goes out of scope.
// A second taker waits for the first to let go.
class LockFile {
public:
    // Raises a Failure, `failure` and the reason, when the lock cannot be taken.
    LockFile(const os::Handle& folder, const std::string& name, const std::string& failure);

    // The locked file, to keep a few bytes of the holder's own in it.
    const os::Handle& File() const { return handle_; }

    // Whether `name` in `folder` still names the locked file: the holder before may have removed it.
    bool StillNamed(const os::Handle& folder, const std::string& name) const;

private:
    os::Handle handle_;
};

// One holder at a time of `name` in `folder`, whose lock file goes with it: removed while still held,
// so that a taker waiting for it finds it gone and makes a new one. The lock is taken again until the
// name is still the locked file's.
class FolderLock {
public:
    // Raises a Failure, `failure` and the reason, when the lock cannot be taken.
    FolderLock(const os::Handle& folder, std::string name, const std::string& failure);
    ~FolderLock();
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

private:
    const os::Handle& folder_;
    const std::string name_;
    std::optional<LockFile> lock_;
};
