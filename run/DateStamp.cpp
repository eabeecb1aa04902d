#include "run/DateStamp.h"

#include "os/System.h"
#include "failure/Failure.h"
#include "script/NumberRule.h"
#include "source/PathParts.h"

#include <cerrno>
#include <compare>
#include <ctime>
#include <ratio>
#include <type_traits>

using namespace std::chrono;

local_seconds LocalNow()
{
    const std::time_t t = std::time(nullptr);
    std::tm tm {};
    if (!os::LocalTime(t, tm))
        throw Failure("Cannot read the local time: " + os::ErrorText(errno));
    const local_days date = local_days(year(tm.tm_year + 1900) / (tm.tm_mon + 1) / tm.tm_mday);
    return date + hours(tm.tm_hour) + minutes(tm.tm_min) + seconds(tm.tm_sec);
}

namespace {

std::string TwoDigits(unsigned n)
{
    return (n < 10 ? "0" : "") + std::to_string(n);
}

year_month_day ShiftedDate(local_seconds now, const std::string& daysText)
{
    static constexpr local_days first = local_days(year(1) / January / 1);
    static constexpr local_days last = local_days(year(9999) / December / 31);
    const local_days date = floor<days>(now) + days(StrToInt(daysText));
    if (date < first || date > last)
        throw Failure("'" + daysText + "' days from today gives a date outside the years 1 to 9999");
    return year_month_day(date);
}

}  // namespace

std::string MakeDateStamp(const std::string& period, const std::string& days, local_seconds now)
{
    const year_month_day date = ShiftedDate(now, days);
    std::string yearText = std::to_string(static_cast<int>(date.year()));
    const std::string monthText = TwoDigits(static_cast<unsigned>(date.month()));
    if (period == "Year")
        return yearText;
    if (period == "Month")
        return yearText + "_" + monthText;
    return yearText + "_" + monthText + "_" + TwoDigits(static_cast<unsigned>(date.day()));
}

std::string MakeTargetName(const std::string& destpath, const std::string& destname, const std::string& position,
                           const std::string& stamp)
{
    if (position == "Before")
        return destpath + stamp + "_" + destname + ".zip";
    return destpath + destname + "_" + stamp + ".zip";
}

std::string MakeWorkingName(const std::string& sourcepath, const std::string& destname)
{
    return NamePart(sourcepath) + destname + ".zip";
}
