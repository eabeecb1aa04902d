#include "failure/Warning.h"

#include <iostream>
#include <mutex>
#include <set>
#include <utility>

namespace {

struct Warnings {
    std::mutex mutex;
    WarningReporter reporter = [](const std::string& text) { std::cerr << "warning: " << text << std::endl; };
    std::set<std::string> reported;  // a file listed twice in a run is left out once
};

Warnings& State()
{
    static Warnings warnings;
    return warnings;
}

}  // namespace

void ReportWarning(const std::string& text)
{
    Warnings& warnings = State();
    const std::scoped_lock lock(warnings.mutex);
    if (warnings.reported.insert(text).second)
        warnings.reporter(text);
}

WarningReporter SetWarningReporter(WarningReporter reporter)
{
    Warnings& warnings = State();
    const std::scoped_lock lock(warnings.mutex);
    return std::exchange(warnings.reporter, std::move(reporter));
}
