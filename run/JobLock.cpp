#include "run/JobLock.h"

#include "failure/Failure.h"
#include "os/Error.h"
#include "os/Files.h"
#include "trust/TrustRules.h"

#include <cstddef>

namespace {

constexpr char RecordMark[] = "Orvandel job script: ";
constexpr std::size_t MaxRecord = 1 << 16;

std::string JobLockName(const std::string& workingName)
{
    return "." + workingName + ".lock";
}

std::string LockFailure(const std::string& workingName)
{
    return "Cannot lock the job with " + JobLockName(workingName);
}

// The working folder, the current one: root keeps the working archive, and the job's record, only
// where no other user could take or swap them.
os::Handle TrustedWorkingFolder(const std::string& workingName)
{
    os::Handle folder = OpenTrustedFolder("", LockFailure(workingName));
    RefuseFoldersOfOthers(folder, RunPlace::Working, "Will not keep the working archive " + workingName + " in this folder");
    return folder;
}

// The script named in the lock file's bytes, up to the NUL that ends it; a longer record left before
// may follow and is no part of it.
std::string ReadRecord(const os::Handle& file)
{
    std::string bytes(MaxRecord, '\0');
    std::size_t n = 0;
    if (os::ReadAt(file, bytes.data(), bytes.size(), 0, n))
        n = 0;  // a record that cannot be read names no job
    bytes.resize(n);
    const std::size_t end = bytes.find('\0');
    if (!bytes.starts_with(RecordMark) || end == std::string::npos)
        return "";
    return bytes.substr(sizeof RecordMark - 1, end - (sizeof RecordMark - 1));
}

}  // namespace

JobLock::JobLock(const std::string& workingName)
    : name_(JobLockName(workingName)), folder_(TrustedWorkingFolder(workingName)), lock_(folder_, name_, LockFailure(workingName))
{
}

std::string JobLock::RecordedScript() const
{
    return ReadRecord(lock_.File());
}

void JobLock::Record(const std::string& script) const
{
    const std::string record = RecordMark + script + '\0';
    // Kept on the disk before the archive it speaks of; a record that is lost leaves a leftover of no
    // recorded job, which its own job stores all the same.
    if (os::Error err = os::WriteAt(lock_.File(), record.data(), record.size(), 0); err || (err = os::Sync(lock_.File())))
        throw Failure("Cannot record the job in " + name_ + ": " + err.Text());
}

std::string JobLock::Look(const std::string& workingName)
{
    const std::string failure = LockFailure(workingName);
    const os::Handle folder = TrustedWorkingFolder(workingName);
    os::FileInfo info;
    os::Error err = os::InfoAt(folder, JobLockName(workingName), info);
    if (err.Is(os::Condition::NotFound)) {  // the run makes it
        if ((err = os::MayWriteIn(folder)))
            throw Failure(failure + ": " + err.Text());
        return "";
    }
    const std::string notOwn = failure + ": " + JobLockName(workingName) + " is not a file of this user's own";
    // What stands at the name is told before it is opened: Windows refuses to open a folder as a file
    // with a bare "Access denied".
    if (!err && (!info.IsRegular() || !os::OwnedByRunner(info)))
        throw Failure(notOwn);
    os::Handle file;
    if (!err)
        err = os::OpenAt(folder, JobLockName(workingName), file);
    if (err.Is(os::Condition::Link))
        throw Failure(notOwn);
    if (err)
        throw Failure(failure + ": " + err.Text());
    return ReadRecord(file);
}

bool IsSameScript(const std::string& recorded, const std::string& script)
{
    if (recorded == script)
        return true;
    // Both are looked up from the working folder, where the record lies: a relative path recorded by
    // an earlier run leads where it led then.
    os::FileInfo was;
    os::FileInfo now;
    return !os::InfoOfPath(recorded, was) && !os::InfoOfPath(script, now) && was.id == now.id;
}

void RaiseOtherJobsLeftover(const std::string& shown, const std::string& recorded, const std::string& script)
{
    throw Failure("The working archive " + shown + " belongs to another job (the script " + recorded +
                  "), not to this one (the script " + script +
                  "); both were left as they are: give each job a working folder of its own");
}
