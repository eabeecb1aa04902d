#include "script/Job.h"

#include "failure/Failure.h"
#include "script/NumberRule.h"

#include <algorithm>
#include <array>
#include <cstddef>

namespace {

// The eight lines in their order.
enum Line : std::size_t { Sourcepath, Compression, Destname, Destpath, Position, Period, Days, Delete };

}  // namespace

DatePosition PositionOf(const std::string& text)
{
    return text == "Before" ? DatePosition::Before : DatePosition::After;
}

JobReading ReadJob(const std::string& path)
{
    JobReading reading {ReadScriptText(path), std::nullopt, std::nullopt, {}};
    const auto& lines = reading.text.lines;
    reading.factor = lines[Compression].present ? ParseWholeNumber(lines[Compression].text) : 0;
    reading.days = ParseWholeNumber(lines[Days].text);
    Job& job = reading.job;
    job.scriptPath = path;
    job.sourcepath = lines[Sourcepath].text;
    job.level = std::clamp(reading.factor.value_or(0), 0, 9);
    job.destname = lines[Destname].text;
    job.destpath = lines[Destpath].text;
    job.position = PositionOf(lines[Position].text);
    job.period = PeriodOf(lines[Period].text);
    job.days = reading.days.value_or(0);
    job.deleteOriginals = lines[Delete].text == "Delete";
    return reading;
}

const Job& JobOf(const JobReading& reading)
{
    if (reading.text.badFactorLine != 0)
        throw InOutError(IoCode::InvalidNumericInput);
    if (!reading.days)
        (void)StrToInt(reading.text.lines[Days].text);  // raises the conversion's own failure
    return reading.job;
}
