#include "frame/ModeSelection.h"

#include "frame/EndProgram.h"
#include "frame/TerminalProgress.h"
#include "os/System.h"

#include <iostream>
#include <optional>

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
    return "Stored " + Counted(outcome.archived.size(), "file") + " in " + outcome.target + "; deleted " +
           Counted(outcome.deleted.size(), "original") + ".";
}

void SelectMode(const std::string& scriptPath, ZipCtlLib::IZipCtl& zip, bool verbose)
{
    if (scriptPath.empty())
        return;
    // A person watching a terminal sees how far a long run has come; a scheduler's log gets nothing.
    std::optional<TerminalProgress> progress;
    if (os::IsTerminal(2) && !os::IsJournalStream(2)) {
        progress.emplace(std::cerr);
        SetProgressSink([&](const ProgressCounts& counts) { progress->Show(counts); });
    }
    const struct ProgressEnd {
        std::optional<TerminalProgress>& progress;
        ~ProgressEnd()
        {
            SetProgressSink(nullptr);
            if (progress)
                progress->Finish();
        }
    } end {progress};
    if (!verbose) {
        RunArchive(scriptPath, zip, EndProgram);
        return;
    }
    RunOutcome outcome;
    RunArchive(scriptPath, zip, EndProgram, LocalNow, &outcome);
    // A line for each file, as zip -v and logrotate -v give them, then the sum.
    if (!outcome.target.empty()) {
        for (const std::string& path : outcome.archived)
            std::cout << "archived " << path << '\n';
        for (const std::string& path : outcome.deleted)
            std::cout << "deleted " << path << '\n';
    }
    std::cout << DescribeOutcome(outcome) << std::endl;
}
