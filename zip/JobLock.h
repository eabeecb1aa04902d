#pragma once

#include "posix/FileDescriptor.h"

#include <string>

// An exclusive lock on a hidden file of the run's own in `folder`, held until it goes out of scope.
// A second taker waits for the first to let go. The file stays; it is hidden and so never archived.
class LockFile {
public:
    // Raises a Failure, `failure` and the reason, when the lock cannot be taken.
    LockFile(int folder, const std::string& name, const std::string& failure);

private:
    FileDescriptor fd_;
};

// One run of a job at a time: ".<working archive>.lock" in the working folder, held until the run
// ends. A second run of the same job waits for the first to end and then does its own work: the files
// that came since are still to be archived, and a scheduler sees no failure for runs that merely overlap.
class JobLock {
public:
    explicit JobLock(const std::string& workingName);

private:
    LockFile lock_;
};

// One store into a folder at a time: ".orvandel-store.lock" in the destination folder, held from
// reading the target to putting the new one in its place, and removed then. Jobs of their own that
// store into one target (every timer fires at 00:15) take turns: the second merges into what the
// first stored.
class StoreLock {
public:
    // A failure to take it starts with `failure`.
    StoreLock(int folder, const std::string& failure);
    ~StoreLock();
    StoreLock(const StoreLock&) = delete;
    StoreLock& operator=(const StoreLock&) = delete;

private:
    int folder_;
    FileDescriptor fd_;
};
