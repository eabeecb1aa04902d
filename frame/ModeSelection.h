#pragma once

#include "run/ZipCtlLib_TLB.h"

#include <string>

// The notice and the syntax line of a start without a proper script file.
inline constexpr const char* NoScriptNotice =
    "You didn't provide me with a proper scriptfile. Please read the instructions below or try again.";
inline constexpr const char* SyntaxLine = "Syntax: [Path]Orvandel \"[Path]filename\"";

// With a script path, runs the batch job and asks the program to end; with none, does nothing
// (interactive use). Raises the batch run's failure.
void SelectMode(const std::string& scriptPath, ZipCtlLib::IZipCtl& zip);
