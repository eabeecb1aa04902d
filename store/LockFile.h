#pragma once

#include "os/Handle.h"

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
