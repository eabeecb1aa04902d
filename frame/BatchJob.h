#pragma once

#include "control/ZipCtl.h"
#include "run/ArchiveRun.h"

#include <string>

// The notice and the syntax line of a start without a proper script file.
inline constexpr const char* NoScriptNotice =
    "You didn't provide me with a proper scriptfile. Please read the instructions below or try again.";
inline constexpr const char* SyntaxLine = "Syntax: [Path]Orvandel \"[Path]filename\"";

// Runs the batch job of the script at `scriptPath` and asks the program to end; with no script path
// does nothing (interactive use). A terminal that watches sees the progress. With `verbose`, on
// standard output a line for each file archived, deleted or kept, as the run's steps reported them,
// then the sum. Raises the run's failure; once the archive is stored, an original that could not be
// deleted fails the job too.
void RunBatchJob(const std::string& scriptPath, TZipCtl& zip, bool verbose = false);

// The sum: "Stored 3 files in <target>; deleted 3 originals.", or that nothing was stored.
std::string DescribeOutcome(const RunOutcome& outcome);
