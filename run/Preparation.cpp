#include "run/Preparation.h"

#include "failure/Failure.h"
#include "os/Error.h"
#include "os/Files.h"
#include "os/Handle.h"
#include "os/Pause.h"
#include "run/DateStamp.h"
#include "source/SideBySide.h"
#include "store/StoreLock.h"
#include "store/Temporaries.h"
#include "zip/ArchiveCheck.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <utility>

namespace {

void Begin(const StepWatch& watch, Step step)
{
    if (watch)
        watch(step);
}

// A leftover of this job, sound, or an empty file a crash left. Another job's is refused, and so is a
// damaged one; both are left as they are.
Leftover CheckLeftover(const PreparedRun& prepared, const std::string& recordedScript)
{
    const WorkingArchive& working = prepared.working;
    if (!working.existing.IsOpen())
        return Leftover::None;
    if (!recordedScript.empty() && !IsSameScript(recordedScript, prepared.job.scriptPath))
        RaiseOtherJobsLeftover(working.shown, recordedScript, prepared.job.scriptPath);
    os::FileInfo info;
    if (!os::InfoOf(working.existing, info) && info.size == 0)
        return Leftover::Empty;
    std::map<std::string, uint64_t> entries;
    if (const std::string damage = CheckArchive(working.existing, working.shown, entries); !damage.empty())
        throw Failure(damage);
    return Leftover::Sound;
}

// The files of the source folder that the run would archive, each one it could not read named now;
// one swapped for something else or gone since the listing is left out.
std::vector<SourceFile> ListSource(const PreparedRun& prepared)
{
    const Job& job = prepared.job;
    Exclusions exclusions(prepared.workingName, {job.scriptPath, prepared.target});
    exclusions.LeaveOutOwnArchives(prepared.destination.folder,
                                   [&job](const std::string& name) { return IsTargetNameOf(job, name); });
    std::vector<SourceFile> files = CollectFiles({job.sourcepath + "*.*"}, exclusions);
    std::vector<os::Error> errors(files.size());
    std::vector<std::uint8_t> gone(files.size());  // not vector<bool>: its elements are written side by side
    ForEachSideBySide(
        files.size(),
        [&](std::size_t i) {
            const ListedFile listed = OpenListed(files[i]);
            errors[i] = listed.err;
            gone[i] = listed.gone ? 1 : 0;
        },
        OpeningThreads);
    std::vector<SourceFile> kept;
    kept.reserve(files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (errors[i] && !gone[i])
            throw Failure("Cannot read " + files[i].Path() + ": " + errors[i].Text());
        if (!gone[i])
            kept.push_back(std::move(files[i]));
    }
    return kept;
}

}  // namespace

void PauseAtStep(Step step)
{
    static const std::map<Step, const char*> names = {{Step::Destination, "destination"},
                                                      {Step::Lock, "lock"},
                                                      {Step::Leftover, "leftover"},
                                                      {Step::Source, "source"},
                                                      {Step::Write, "write"},
                                                      {Step::Store, "store"},
                                                      {Step::Delete, "delete"}};
    os::PauseAt(names.at(step));
}

PreparedRun Prepare(const Job& job, std::chrono::local_seconds now, RunMode mode, const StepWatch& watch)
{
    PreparedRun prepared {job, WorkingNameOf(job), TargetOf(job, now), {}, std::nullopt, {}, Leftover::None, {}};
    Begin(watch, Step::Destination);
    prepared.destination = OpenDestination(prepared.workingName, prepared.target);

    Begin(watch, Step::Lock);
    std::string recorded;
    if (mode == RunMode::Run) {
        recorded = prepared.lock.emplace(prepared.workingName).RecordedScript();
    } else {
        recorded = JobLock::Look(prepared.workingName);
    }

    Begin(watch, Step::Leftover);
    prepared.working = OpenWorkingArchive(prepared.workingName);
    prepared.leftover = CheckLeftover(prepared, recorded);
    if (mode == RunMode::Run) {
        RemoveStaleTemporaries(prepared.working.folder, prepared.working.name, TemporaryKind::Work);  // a killed run's
        if (!IsSameScript(recorded, job.scriptPath))
            prepared.lock->Record(job.scriptPath);
    }

    Begin(watch, Step::Source);
    prepared.files = ListSource(prepared);
    return prepared;
}

bool CheckStore(const PreparedRun& prepared)
{
    RefuseStoreLockOfOthers(prepared.destination.folder, StoreFailure(prepared.destination).Prefix());
    return OpenTargetToAddTo(prepared.destination).IsOpen();
}
