#pragma once

#include "control/ZipCtl.h"

#include <exception>
#include <string>

// The whole program; returns the exit code. `createZip` lets tests stand in for the control.
int RunProgram(int argc, char** argv, const ZipCtlFactory& createZip = CreateZipCtl);

// The text of the last-resort report of a failure while the windows are created.
std::string LastResortText(const std::exception& failure, const std::string& module);
