#include "run/JobLock.h"

#include "trust/TrustRules.h"

namespace {

std::string JobLockName(const std::string& workingName)
{
    return "." + workingName + ".lock";
}

}  // namespace

JobLock::JobLock(const std::string& workingName)
    : folder_(OpenFolder("", "Cannot lock the job with " + JobLockName(workingName))),
      lock_(folder_, JobLockName(workingName), "Cannot lock the job with " + JobLockName(workingName))
{
}
