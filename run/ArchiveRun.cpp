#include "run/ArchiveRun.h"

#include "os/Files.h"
#include "os/Handle.h"
#include "os/Pause.h"
#include "run/Preparation.h"
#include "script/Job.h"
#include "zip/ArchiveWriter.h"
#include "zip/StoreArchive.h"

#include <cstddef>
#include <optional>
#include <utility>

namespace {

// Removes the working archive once stored, when its name still holds the very file that was stored.
// The run lets go of it first: a file still open is no file to delete.
void RemoveIfStill(const WorkingArchive& working, os::Handle stored)
{
    os::FileInfo was;
    const bool known = os::InfoOf(stored, was) == 0;
    (void)stored.Close();  // only read from
    bool deleted = false;
    if (known)  // one left is stored again, adding nothing
        (void)os::DeleteListed(working.folder, working.name, was, deleted);
}

std::vector<RunOutcome::Archived> ArchivedFiles(const std::vector<SourceFile>& files)
{
    std::vector<RunOutcome::Archived> archived;
    archived.reserve(files.size());
    for (const SourceFile& file : files)
        archived.push_back({file.Path(), file.name == file.fileName ? "" : file.name});
    return archived;
}

}  // namespace

std::string RunOutcome::DeletionFailure() const
{
    std::string first;
    std::size_t count = 0;
    for (const Deletion::Kept& kept : deletion.kept)
        if (kept.failed && count++ == 0)
            first = kept.why;
    if (count > 1)
        first += " (and " + std::to_string(count - 1) + " more)";
    return first;
}

RunOutcome RunArchive(const std::string& path, TZipCtl& zip, const std::function<std::chrono::local_seconds()>& clock)
{
    const JobReading reading = ReadJob(path);
    PreparedRun run = Prepare(JobOf(reading), clock(), RunMode::Run, PauseAtStep);
    zip.CompressionFactor = run.job.level;
    PauseAtStep(Step::Write);
    std::optional<TZipCtl::Added> added = zip.Add(run.working, std::move(run.files));
    if (!added)
        return {};  // a quiet day: nothing to store
    // The very archive written and checked is stored, through the handle it was written on.
    PauseAtStep(Step::Store);
    StoreArchive(added->archive.file, run.destination);
    os::PauseAt("stored");
    RunOutcome outcome {run.target, ArchivedFiles(added->files), {}};
    // Only now, with the archive stored and on disk, may the originals go.
    if (run.job.deleteOriginals) {
        PauseAtStep(Step::Delete);
        outcome.deletion = zip.DeleteOriginals(*added);
    }
    (void)run.working.existing.Close();  // a leftover stored as it was, read through this handle too
    RemoveIfStill(run.working, std::move(added->archive.file));
    return outcome;
}
