#pragma once

#include "os/Handle.h"
#include "zip/LockFile.h"

#include <string>

// One run of a job at a time: ".<working archive>.lock" in the working folder, held until the run
// ends. A second run of the same job waits for the first to end and then does its own work: the files
// that came since are still to be archived, and a scheduler sees no failure for runs that merely overlap.
// The file stays; it is hidden and so never archived.
class JobLock {
public:
    explicit JobLock(const std::string& workingName);

private:
    os::Handle folder_;
    LockFile lock_;
};
