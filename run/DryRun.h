#pragma once

#include "run/DateStamp.h"
#include "run/Preparation.h"

#include <chrono>
#include <string>

// What a batch run of the script at `path` would do at `now`, as lines for standard output: the
// files it would archive with their sizes, the working archive, the target's name and whether
// the originals would be deleted. Makes the run's own checks in the run's order (the preparation
// that the run makes) and the store's, and raises the failure the run would raise; writes, deletes
// and locks nothing.
std::string DescribeDryRun(const std::string& path, std::chrono::local_seconds now = LocalNow());

// What a run would make of what stands at the working archive's name, in brackets after a blank; ""
// when nothing does.
std::string LeftoverShown(Leftover leftover);
