#pragma once

#include <functional>
#include <string>

// Something a run goes past without failing, that a person should still hear of: a file it leaves
// out, say. Each text is reported once in a run, through the reporter the program chose; by
// default one line "warning: <text>" on standard error.
void ReportWarning(const std::string& text);

// Chooses how warnings are shown; returns the previous reporter.
using WarningReporter = std::function<void(const std::string& text)>;
WarningReporter SetWarningReporter(WarningReporter reporter);
