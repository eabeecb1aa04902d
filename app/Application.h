#pragma once

#include "app/FailureFrame.h"
#include "run/ZipCtl.h"

#include <string>
#include <vector>

// Ending the program: a request that makes the event loop finish after the current event.
// It may come before the loop runs (after a batch run); the loop then ends as soon as it starts.
void EndProgram();
bool EndRequested();
void ResetEndRequest();  // for a fresh start of the windows, as in tests

// The script path: the first argument that is not empty; further ones are ignored.
std::string ScriptPathArgument(const std::vector<std::string>& arguments);

// True when windows can be shown: a display, or a Qt platform named outright.
bool HasDisplay();

// Shows failures in the error box captioned with the application title.
FailureReporter ErrorBoxReporter();

// The whole program; returns the exit code. `createZip` lets tests stand in for the control.
int RunProgram(int argc, char** argv, const ZipCtlFactory& createZip = CreateZipCtl);

// The text of the last-resort report of a failure while the windows are created.
std::string LastResortText(const std::exception& failure, const std::string& module);
