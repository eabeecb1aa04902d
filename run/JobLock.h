#pragma once

#include "os/Handle.h"
#include "store/LockFile.h"

#include <string>

// One run of a job at a time: ".<working archive>.lock" in the working folder, held until the run
// ends. A second run of the same job waits for the first to end and then does its own work: the files
// that came since are still to be archived, and a scheduler sees no failure for runs that merely overlap.
// The file stays; it is hidden and so never archived. It also records which job the working archive
// beside it belongs to: the script of the run that last wrote it, so that a leftover is stored by
// its own job, wherever that job's Destpath now points, and never by another.
class JobLock {
public:
    // Waits for the lock. Raises "Cannot lock the job with <file>: <why>".
    explicit JobLock(const std::string& workingName);

    // The script of the job that last wrote the working archive; "" when none is recorded.
    std::string RecordedScript() const;
    // Records `script` as the working archive's job, before the archive is written (the caller writes
    // only a record that changes).
    void Record(const std::string& script) const;

    // What a dry run learns of the lock without taking it: fails where taking it would fail, waits
    // for nothing and makes nothing. Returns the recorded script, "" when none.
    static std::string Look(const std::string& workingName);

private:
    std::string name_;
    os::Handle folder_;
    LockFile lock_;
};

// Whether the script recorded for a working archive is `script`, however either path is spelled
// ("day.txt", "./day.txt", its whole path): the same text, or paths that lead to the very same file.
bool IsSameScript(const std::string& recorded, const std::string& script);

// The failure of another job's leftover: "The working archive <shown> belongs to another job ...".
[[noreturn]] void RaiseOtherJobsLeftover(const std::string& shown, const std::string& recorded, const std::string& script);
