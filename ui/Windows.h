#pragma once

#include "control/ZipCtl.h"

#include <string>

// The windows on `platform`, a display found answering: the start window, whose creation runs the
// batch job of `scriptPath` (if any) with failures in the error box, and the script editor.
// Returns the exit code once they have closed.
int RunWithWindows(int argc, char** argv, const std::string& platform, const std::string& scriptPath, bool verbose,
                   const ZipCtlFactory& createZip = CreateZipCtl);

// The find window alone on `platform`, opening at the current folder. Returns the exit code once it
// has closed.
int RunFindWindow(int argc, char** argv, const std::string& platform);

// Makes the end request end the running event loop (after the current event), or the next one as
// soon as it starts.
void EndEventLoopOnRequest();
