#pragma once

#include "posix/FileDescriptor.h"

#include <string>

// One run of a job at a time: an exclusive lock on ".<working archive>.lock" in the working folder,
// held until the run ends. A second run of the same job waits for the first to end and then does
// its own work: the files that came since are still to be archived, and a scheduler sees no
// failure for runs that merely overlap. The file stays; it is hidden and so never archived.
class JobLock {
public:
    // Raises a Failure naming the lock file and the reason when it cannot be taken.
    explicit JobLock(const std::string& workingName);

private:
    FileDescriptor fd_;
};
