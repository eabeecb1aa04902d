#pragma once

#include "run/DateStamp.h"

#include <chrono>
#include <string>

// What a batch run of the script at `path` would do at `now`, as lines for standard output: the
// files it would archive with their sizes, the working archive, the target's name and whether
// the originals would be deleted. Reads the script and lists the source folder; writes, deletes
// and locks nothing. Raises the failures the run itself would raise (script missing, bad number,
// a folder that cannot be read).
std::string DescribeDryRun(const std::string& path, std::chrono::local_seconds now = LocalNow());
