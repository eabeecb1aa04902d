#pragma once

// Ending the program: a request that makes the event loop finish after the current event.
// It may come before the loop runs (after a batch run); the loop then ends as soon as it starts.
void EndProgram();
bool EndRequested();
void ResetEndRequest();  // for a fresh start of the windows, as in tests
