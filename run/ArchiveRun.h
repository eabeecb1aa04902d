#pragma once

#include "control/ZipCtl.h"
#include "run/DateStamp.h"
#include "source/SourceFiles.h"

#include <chrono>
#include <functional>
#include <string>
#include <vector>

// What a finished batch run did, as its steps reported it.
struct RunOutcome {
    // A file in the stored archive; `entry` names its entry where that is not the file's own name
    // (a file of the same name with other bytes was there already).
    struct Archived {
        std::string path;
        std::string entry;
    };
    std::string target;  // "" when nothing was stored (a quiet day)
    std::vector<Archived> archived;
    Deletion deletion;  // what the run deleted, and what it kept and why

    // The deletions the system refused, as one description: "" when none.
    std::string DeletionFailure() const;
};

// The batch run: reads the script at `path`, makes every check in the order of its steps, has the Zip
// control compress the source folder's files into the working archive and check it, store that very
// archive at its date-stamped target, and only then delete the archived originals. Every
// check that can fail comes before any deletion. Raises a Failure at the step that fails; the later
// steps do not run. Returns what it did; an original that could not be deleted is in the outcome.
RunOutcome RunArchive(const std::string& path, TZipCtl& zip, const std::function<std::chrono::local_seconds()>& clock = LocalNow);
