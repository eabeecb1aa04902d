#include "frame/BatchJob.h"

#include "failure/Failure.h"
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

// A line for each file, as zip -v and logrotate -v give them, then the sum.
void ShowOutcome(const RunOutcome& outcome)
{
    for (const RunOutcome::Archived& file : outcome.archived)
        std::cout << "archived " << file.path << (file.entry.empty() ? "" : " as " + file.entry) << '\n';
    for (const std::string& path : outcome.deletion.deleted)
        std::cout << "deleted " << path << '\n';
    for (const Deletion::Kept& kept : outcome.deletion.kept)
        std::cout << "kept " << kept.path << ": " << kept.why << '\n';
    std::cout << DescribeOutcome(outcome) << std::endl;
}

}  // namespace

std::string DescribeOutcome(const RunOutcome& outcome)
{
    if (outcome.target.empty())
        return "Nothing to archive; nothing was stored.";
    return "Stored " + Counted(outcome.archived.size(), "file") + " in " + outcome.target + "; deleted " +
           Counted(outcome.deletion.deleted.size(), "original") + ".";
}

void RunBatchJob(const std::string& scriptPath, TZipCtl& zip, bool verbose)
{
    if (scriptPath.empty())
        return;
    // A person watching a terminal sees how far a long run has come; a scheduler's log gets nothing.
    std::optional<TerminalProgress> progress;
    if (os::IsTerminal(2) && !os::IsJournalStream(2)) {
        progress.emplace(std::cerr);
        zip.OnProgress = [&](const ProgressCounts& counts) { progress->Show(counts); };
    }
    const struct ProgressEnd {
        TZipCtl& zip;
        std::optional<TerminalProgress>& progress;
        ~ProgressEnd()
        {
            zip.OnProgress = nullptr;
            if (progress)
                progress->Finish();
        }
    } end {zip, progress};
    const RunOutcome outcome = RunArchive(scriptPath, zip);
    if (progress)
        progress->Finish();
    if (verbose)
        ShowOutcome(outcome);
    // The archive is stored: an original that could not be deleted is reported now.
    if (const std::string failure = outcome.DeletionFailure(); !failure.empty())
        throw Failure(failure);
    EndProgram();
}
