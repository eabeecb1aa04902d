#include "frame/ModeSelection.h"

#include "frame/EndProgram.h"

#include <iostream>

namespace {

std::string Counted(std::size_t count, const std::string& what)
{
    return std::to_string(count) + " " + what + (count == 1 ? "" : "s");
}

}  // namespace

std::string DescribeOutcome(const RunOutcome& outcome)
{
    if (outcome.target.empty())
        return "Nothing to archive; nothing was stored.";
    return "Stored " + Counted(outcome.archived, "file") + " in " + outcome.target + "; deleted " +
           Counted(outcome.deleted, "original") + ".";
}

void SelectMode(const std::string& scriptPath, ZipCtlLib::IZipCtl& zip, bool verbose)
{
    if (scriptPath.empty())
        return;
    if (!verbose) {
        RunArchive(scriptPath, zip, EndProgram);
        return;
    }
    RunOutcome outcome;
    RunArchive(scriptPath, zip, EndProgram, LocalNow, &outcome);
    std::cout << DescribeOutcome(outcome) << std::endl;
}
