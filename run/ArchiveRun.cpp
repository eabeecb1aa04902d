#include "run/ArchiveRun.h"

#include "failure/Failure.h"
#include "failure/Warning.h"
#include "os/Error.h"
#include "os/Files.h"
#include "os/Handle.h"
#include "os/Pause.h"
#include "run/Preparation.h"
#include "run/ScriptCheck.h"
#include "script/Job.h"
#include "source/PathParts.h"
#include "store/Destination.h"
#include "store/EarlierArchives.h"
#include "store/WorkingArchive.h"

#include <algorithm>
#include <compare>
#include <cstddef>
#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace {

// Removes the working archive once stored, when its name still holds the very file that was stored.
// The run lets go of it first: a file still open is no file to delete.
void RemoveIfStill(const WorkingArchive& working, os::Handle stored)
{
    os::FileInfo was;
    const bool known = !os::InfoOf(stored, was);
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

// How many of the job's archives before tonight's a kept journal is looked for in: a month of nights,
// and more, for a journal a reader held open all that time.
constexpr std::size_t EarlierLooked = 40;

// The job's own targets in its destination folder before tonight's, newest first: the names it gives
// its targets differ only in their stamps, which sort as their dates do.
std::vector<std::string> EarlierTargets(const PreparedRun& run)
{
    std::vector<std::string> names;
    (void)os::List(run.destination.folder, names);  // a folder that cannot be listed holds no earlier target
    std::erase_if(names, [&](const std::string& name) { return name >= run.destination.name || !IsTargetNameOf(run.job, name); });
    std::sort(names.rbegin(), names.rend());
    names.resize(std::min(names.size(), EarlierLooked));
    return names;
}

// Journals kept from deletion on an earlier night and unchanged since, each by the earlier archive
// that holds its very bytes already: taken out of the run's files, so they are not stored again.
std::map<std::string, std::vector<SourceFile>> TakeOutHeldEarlier(PreparedRun& run, EarlierArchives& earlier)
{
    std::map<std::string, std::vector<SourceFile>> held;
    std::erase_if(run.files, [&](const SourceFile& file) {
        const std::optional<std::string> holder = earlier.HolderOf(file);
        if (holder)
            held[*holder].push_back(file);
        return holder.has_value();
    });
    return held;
}

// Has the journals an earlier archive holds deleted, as those stored tonight are, once that archive
// is on the disk: one whose flush fails keeps them.
void DeleteHeldEarlier(const std::map<std::string, std::vector<SourceFile>>& held, const EarlierArchives& earlier,
                       const PreparedRun& run, TZipCtl& zip, Deletion& deletion)
{
    for (const auto& [archive, files] : held) {
        const std::string shown = FolderPrefix(run.target) + archive;
        if (const os::Error err = earlier.Flush(archive))
            throw Failure("Cannot flush the archive " + shown + " to disk: " + err.Text());
        Deletion more = zip.DeleteOriginals(files, shown);
        deletion.deleted.insert(deletion.deleted.end(), more.deleted.begin(), more.deleted.end());
        deletion.kept.insert(deletion.kept.end(), more.kept.begin(), more.kept.end());
    }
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
    for (const std::string& word : WordsSpelledOtherwise(reading))
        ReportWarning("The script " + path + ", " + word);
    PreparedRun run = Prepare(JobOf(reading), clock(), RunMode::Run, PauseAtStep);
    zip.CompressionFactor = run.job.level;
    // What Delete kept on an earlier night, unchanged since, is in one archive, not in one a night.
    EarlierArchives earlier(run.destination.folder, run.job.deleteOriginals ? EarlierTargets(run) : std::vector<std::string>());
    const auto held = TakeOutHeldEarlier(run, earlier);
    PauseAtStep(Step::Write);
    std::optional<TZipCtl::Added> added = zip.Add(run.working, std::move(run.files));
    RunOutcome outcome;
    if (added) {
        // The very archive written and checked is stored, through the handle it was written on.
        PauseAtStep(Step::Store);
        zip.Store(*added, run.destination);
        os::PauseAt("stored");
        outcome = {run.target, ArchivedFiles(added->files), {}};
    }
    // Only now, with the archive stored and on disk, may the originals go.
    if (run.job.deleteOriginals && (added || !held.empty())) {
        PauseAtStep(Step::Delete);
        if (added)
            outcome.deletion = zip.DeleteOriginals(*added);
        DeleteHeldEarlier(held, earlier, run, zip, outcome.deletion);
    }
    if (added) {
        (void)run.working.existing.Close();  // a leftover stored as it was, read through this handle too
        RemoveIfStill(run.working, std::move(added->archive.file));
    }
    return outcome;  // with no archive, a quiet day: nothing stored
}
