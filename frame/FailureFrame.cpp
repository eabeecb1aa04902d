#include "frame/FailureFrame.h"

#include "failure/Failure.h"
#include "os/System.h"

#include <exception>
#include <iostream>
#include <new>
#include <utility>

namespace {

// Under systemd the line goes to the journal at priority err, so `journalctl -p err` shows it; on
// Windows a run nobody watches also leaves it in the Event Log.
void WriteToStandardError(const std::string& description)
{
    std::cerr << (os::IsJournalStream(2) ? "<3>" : "") << ApplicationTitle << ": " << description << std::endl;
    os::ReportToSystemLog(SystemLogSource, description);
}

FailureReporter& CurrentReporter()
{
    static FailureReporter reporter = WriteToStandardError;
    return reporter;
}

}  // namespace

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
