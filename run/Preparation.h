#pragma once

#include "run/JobLock.h"
#include "script/Job.h"
#include "source/SourceFiles.h"
#include "store/Destination.h"
#include "store/WorkingArchive.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// Whether the preparation is for a run, which takes the job's lock and records itself as the owner
// of its working archive, or for a dry run or a check, which make the same checks and change nothing.
enum class RunMode { Run, DryRun };

// The steps of a run in their order. Each check a run makes belongs to one, and the run, the dry run
// and the check make them in this order, so that all name the same first failure.
enum class Step {
    Destination,  // the target's folder, and what stands at the target's name
    Lock,  // the job's lock in the working folder
    Leftover,  // a working archive left by a failed run: whose, and sound
    Source,  // the source folder listed, each file in it readable
    Write,  // the working archive written and checked (a run only)
    Store,  // the target stored, or added to
    Delete,  // the originals deleted (a run only)
};
using StepWatch = std::function<void(Step)>;

// The test builds' pause at the beginning of `step` (os/Pause.h), named in lower case ("store").
void PauseAtStep(Step step);

// What stands at the working archive's name before the run writes.
enum class Leftover { None, Empty, Sound };

// A job made ready to run: every check before the first write made, in the run's order, and what the
// run needs held open.
struct PreparedRun {
    Job job;
    std::string workingName;  // in the current folder
    std::string target;
    Destination destination;
    std::optional<JobLock> lock;  // a run's only
    WorkingArchive working;
    Leftover leftover = Leftover::None;
    std::vector<SourceFile> files;

    bool NothingToStore() const { return files.empty() && leftover != Leftover::Sound; }
};

// Makes the checks of the steps up to the writing, telling `watch` of each step as it begins. Raises
// the failure of the first that fails, in the run's words.
PreparedRun Prepare(const Job& job, std::chrono::local_seconds now, RunMode mode, const StepWatch& watch = {});

// The store's checks without the store: the target, when one stands there, must be an archive the
// run may add to. Returns whether there is one.
bool CheckStore(const PreparedRun& prepared);
