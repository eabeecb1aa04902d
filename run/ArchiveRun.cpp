#include "run/ArchiveRun.h"

#include "os/Files.h"
#include "os/Handle.h"
#include "os/Paths.h"
#include "run/Preparation.h"
#include "script/Job.h"
#include "zip/StoreArchive.h"

#include <utility>

namespace {

// Removes the working archive once stored, when its name still holds the very file that was stored.
void RemoveIfStill(const WorkingArchive& working, const os::Handle& stored)
{
    os::FileInfo was;
    bool deleted = false;
    if (os::InfoOf(stored, was) == 0)  // one left is stored again, adding nothing
        (void)os::DeleteListed(working.folder, working.name, was, deleted);
}

std::vector<RunOutcome::Archived> ArchivedFiles(const std::vector<SourceFile>& files)
{
    std::vector<RunOutcome::Archived> archived;
    archived.reserve(files.size());
    for (const SourceFile& file : files)
        archived.push_back({file.Path(), file.name == os::EntryName(file.fileName) ? "" : file.name});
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
    PreparedRun run = Prepare(JobOf(reading), clock(), RunMode::Run);
    zip.CompressionFactor = run.job.level;
    const std::optional<TZipCtl::Added> added = zip.Add(run.working, std::move(run.files));
    if (!added)
        return {};  // a quiet day: nothing to store
    // The very archive written and checked is stored, through the handle it was written on.
    StoreArchive(added->archive.file, run.destination);
    RunOutcome outcome {run.target, ArchivedFiles(added->files), {}};
    // Only now, with the archive stored and on disk, may the originals go.
    if (run.job.deleteOriginals)
        outcome.deletion = zip.DeleteOriginals(*added);
    RemoveIfStill(run.working, added->archive.file);
    return outcome;
}
