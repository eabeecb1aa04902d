#include "run/JobLock.h"

#include "failure/Failure.h"
#include "os/Files.h"
#include "os/System.h"
#include "trust/TrustRules.h"

#include <cerrno>
#include <cstddef>
#include <cstdint>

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
    int err = 0;
    const int64_t n = os::ReadAt(file, bytes.data(), bytes.size(), 0, err);
    bytes.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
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
    if (const int err = os::WriteAt(lock_.File(), record.data(), record.size(), 0); err != 0 || os::Sync(lock_.File()) != 0)
        throw Failure("Cannot record the job in " + name_ + ": " + os::ErrorText(err != 0 ? err : EIO));
}

std::string JobLock::Look(const std::string& workingName)
{
    const std::string failure = LockFailure(workingName);
    const os::Handle folder = TrustedWorkingFolder(workingName);
    os::FileInfo info;
    int err = os::InfoAt(folder, JobLockName(workingName), info);
    if (err == ENOENT) {  // the run makes it
        if ((err = os::MayWriteIn(folder)) != 0)
            throw Failure(failure + ": " + os::ErrorText(err));
        return "";
    }
    const os::Handle file = err == 0 ? os::OpenAt(folder, JobLockName(workingName), err) : os::Handle();
    if (err != 0 && err != ELOOP)
        throw Failure(failure + ": " + os::ErrorText(err));
    if (err == ELOOP || !info.IsRegular() || !os::OwnedByRunner(info))
        throw Failure(failure + ": " + JobLockName(workingName) + " is not a file of this user's own");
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
    return os::InfoOfPath(recorded, was) == 0 && os::InfoOfPath(script, now) == 0 && was.id == now.id;
}

void RaiseOtherJobsLeftover(const std::string& shown, const std::string& recorded, const std::string& script)
{
    throw Failure("The working archive " + shown + " belongs to another job (the script " + recorded +
                  "), not to this one (the script " + script +
                  "); both were left as they are: give each job a working folder of its own");
}
