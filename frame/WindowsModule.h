#pragma once

// The windows are a module of their own, which the program loads only where a display is named,
// so that a batch run never loads Qt. The module exports one function by this name:
inline constexpr const char* WindowsEntryName = "OrvandelWindows";

// Its answer when no display answers after all (a stale DISPLAY, a platform that is not installed):
// it has shown nothing, and the program runs as it does without a display.
inline constexpr int NoDisplayAnswers = -1;

// Opens the windows on the display that answers, runs the batch job first when `scriptPath` is not
// empty, and returns the exit code once the windows have closed; or NoDisplayAnswers.
extern "C" {
using WindowsEntry = int (*)(int argc, char** argv, const char* scriptPath, bool verbose);
}

// And the find window alone, by this name: opened on the display that answers; returns the exit
// code once it has closed, or NoDisplayAnswers.
inline constexpr const char* FindWindowEntryName = "OrvandelFindWindow";
extern "C" {
using FindWindowEntry = int (*)(int argc, char** argv);
}
