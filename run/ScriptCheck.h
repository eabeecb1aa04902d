#pragma once

#include "run/DateStamp.h"
#include "script/Job.h"

#include <chrono>
#include <iosfwd>
#include <string>
#include <vector>

// How a run would read the script at `path` at `now`, written to `out` as it goes: each of the
// eight lines with its number, its text as read and what it means for the run, and a line
// "warning: line N: ..." wherever that reading likely differs from what was meant (LF line ends, a
// word spelled otherwise, a factor out of range, a Sourcepath without its last folder separator, a
// source that matches no file). Then the dry run's checks, in the run's order: a failure among them
// names its line and leaves as the run's own failure. Writes, deletes and locks nothing.
// The words of the script's Position, Period and Delete lines that are not spelled as a run reads
// them (case and blanks count), each as "line N: ...: read as ...": the check warns of them on their
// lines, and a run warns of them too, since it goes on with what they read as.
std::vector<std::string> WordsSpelledOtherwise(const JobReading& reading);

void CheckScript(const std::string& path, std::ostream& out, std::chrono::local_seconds now = LocalNow());
