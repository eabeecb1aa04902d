// The run's check and the operator's check of any bytes as an archive: a clean verdict or a clean
// failure, never a crash or a report; and an archive the operator's check finds sound, with nothing
// after its end, one the run's check takes too.

#include "FuzzFiles.h"
#include "os/Files.h"
#include "zip/ArchiveCheck.h"
#include "zip/WalkBudget.h"

#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const os::Handle file = FileOf(std::string(reinterpret_cast<const char*>(data), size));
    std::map<std::string, uint64_t> sizes;
    const std::string damage = CheckArchive(file, "fuzz.zip", sizes);
    WalkBudget budget(WalkLimits {.archives = 64, .bytes = 64u << 20, .memory = 1u << 20});
    const ArchiveVerdict verdict = VerifyArchive(file, "fuzz.zip", budget);
    if (verdict.verdict == Verdict::Ok && verdict.extraBytes.find("after its end") == std::string::npos &&
        verdict.extraBytes.find("past the end") == std::string::npos && !damage.empty())
        std::abort();
    return 0;
}
