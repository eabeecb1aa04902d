#pragma once

#include <functional>

// Ending the program: a request that makes the windows' event loop finish after the current event.
// It may come before the loop runs (after a batch run); the loop then ends as soon as it starts.
// Without windows it is only recorded.
void EndProgram();
bool EndRequested();
void ResetEndRequest();  // for a fresh start of the windows, as in tests

// What a request does besides being recorded: the windows set this to end their event loop.
// Returns the previous action.
using EndAction = std::function<void()>;
EndAction SetEndAction(EndAction action);
