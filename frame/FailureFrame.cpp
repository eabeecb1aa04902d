#include "frame/FailureFrame.h"

#include "failure/Failure.h"
#include "failure/Warning.h"
#include "os/System.h"

#include <cstdio>
#include <exception>
#include <iostream>
#include <new>
#include <utility>

namespace {

// Under systemd the line goes to the journal at priority err, so `journalctl -p err` shows it; on
// Windows a run nobody watches also leaves it in the Event Log, and one started from Explorer without
// the windows shows it in a message box.
void WriteToStandardError(const std::string& description)
{
    const std::string line = OneLine(description);
    std::cerr << (os::IsJournalStream(2) ? "<3>" : "") << ApplicationTitle << ": " << line << std::endl;
    os::ReportToSystemLog(SystemLogSource, line);
    os::ShowWhereUnheard(ApplicationTitle, line);
}

// A warning goes to the journal at priority warning; on Windows a run nobody watches also leaves it
// in the Event Log, as a warning.
void WriteWarning(const std::string& text)
{
    const std::string line = OneLine(text);
    std::cerr << (os::IsJournalStream(2) ? "<4>" : "") << ApplicationTitle << ": warning: " << line << std::endl;
    os::ReportToSystemLog(SystemLogSource, line, os::LogKind::Warning);
}

// Warnings from the run take the frame's form wherever the frame is part of the program.
const bool WarningsFramed = (SetWarningReporter(WriteWarning), true);

FailureReporter& CurrentReporter()
{
    static FailureReporter reporter = WriteToStandardError;
    return reporter;
}

}  // namespace

std::string OneLine(const std::string& text)
{
    std::string line;
    line.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte != 0x7f) {
            line += c;
            continue;
        }
        switch (c) {
        case '\n':
            line += "\\n";
            break;
        case '\r':
            line += "\\r";
            break;
        case '\t':
            line += "\\t";
            break;
        default:
            char escaped[5];
            (void)std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);  // always fits
            line += escaped;
        }
    }
    return line;
}

FailureReporter SetFailureReporter(FailureReporter reporter)
{
    return std::exchange(CurrentReporter(), std::move(reporter));
}

void ReportFailure(const std::string& description)
{
    CurrentReporter()(WithFullStop(description));
}

bool Guarded(const std::function<void()>& handler)
{
    try {
        handler();
        return true;
    } catch (const std::bad_alloc&) {
        ReportFailure("Cannot go on: out of memory");  // the library's own text names no cause a user knows
        return false;
    } catch (const std::exception& failure) {
        ReportFailure(failure.what());
        return false;
    }
}
