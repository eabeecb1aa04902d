#pragma once

#include <functional>
#include <string>

// The frame around the start window's creation handler and every event handler: a failure that
// leaves the handler is reported (an error box, or standard error without a display) and the
// program carries on.

// The application title: the caption of the error boxes and the prefix of headless reports.
// The title from the program's first design, not its name: error boxes, headless failure lines
// and the editor's notice after saving all say Kestrune.
inline constexpr const char* ApplicationTitle = "Kestrune";

// The source under which failures of runs nobody watches are logged (the Event Log on Windows).
inline constexpr const char* SystemLogSource = "Orvandel";

// A reporter receives the description with the full-stop rule already applied.
using FailureReporter = std::function<void(const std::string& text)>;

// Chooses how failures are shown; returns the previous reporter. The default writes
// "Kestrune: <description>" to standard error.
FailureReporter SetFailureReporter(FailureReporter reporter);

// The text as one line: each control character in it (a line break, the escape of a terminal's
// sequence, from a file's name, say) written as \n, \r, \t or \xHH, so that a report is one line of
// the journal and changes nothing on a terminal.
std::string OneLine(const std::string& text);

// Shows one failure through the current reporter.
void ReportFailure(const std::string& description);

// Runs `handler` inside the frame; returns false when a failure was reported.
bool Guarded(const std::function<void()>& handler);
