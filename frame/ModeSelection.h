#pragma once

#include "control/ZipCtlLib_TLB.h"
#include "run/ArchiveRun.h"

#include <string>

// The notice and the syntax line of a start without a proper script file.
inline constexpr const char* NoScriptNotice =
    "You didn't provide me with a proper scriptfile. Please read the instructions below or try again.";
inline constexpr const char* SyntaxLine = "Syntax: [Path]Orvandel \"[Path]filename\"";

// With a script path, runs the batch job and asks the program to end; with none, does nothing
// (interactive use). Raises the batch run's failure. `verbose`: after a successful run, one line
// on standard output saying what was stored where.
void SelectMode(const std::string& scriptPath, ZipCtlLib::IZipCtl& zip, bool verbose = false);

// That line: "Stored 3 files in <target>; deleted 3 originals.", or that nothing was stored.
std::string DescribeOutcome(const RunOutcome& outcome);
