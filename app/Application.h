#pragma once

#include "control/ZipCtl.h"

// The whole program; returns the exit code. `createZip` lets tests stand in for the control of a run
// without windows; the windows, a module of their own, make the real one.
int RunProgram(int argc, char** argv, const ZipCtlFactory& createZip = CreateZipCtl);
