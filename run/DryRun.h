#pragma once

#include "run/ArchiveRun.h"
#include "run/DateStamp.h"

#include <chrono>
#include <string>

// What a batch run of the script at `path` would do at `now`, as lines for standard output: the
// files it would archive with their sizes, the working archive, the target's name and whether
// the originals would be deleted. Reads the script, lists the source folder and reads the working
// archive and the target back; writes, deletes and locks nothing. Makes every check the run makes
// before it touches anything, and raises the failure the run would raise (script missing, bad number,
// a folder that cannot be read or is refused, a working archive or target that is refused or damaged).
std::string DescribeDryRun(const std::string& path, std::chrono::local_seconds now = LocalNow());

// What the run would find at the working archive's name, refused as the run refuses it: "" when
// nothing is there, else how the run would use it, in brackets after a blank. Raises the failure
// the run would raise for another job's archive or a damaged one.
std::string DescribeLeftover(const JobPlan& plan);
