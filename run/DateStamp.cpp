#include "run/DateStamp.h"

#include "failure/Failure.h"
#include "os/Error.h"
#include "os/System.h"
#include "source/PathParts.h"

#include <compare>
#include <ctime>
#include <optional>
#include <ratio>
#include <string_view>
#include <type_traits>

using namespace std::chrono;

os::Error LocalTimeOf(std::time_t t, local_seconds& local)
{
    std::tm tm {};
    if (const os::Error err = os::LocalTime(t, tm))
        return err;
    const local_days date = local_days(year(tm.tm_year + 1900) / (tm.tm_mon + 1) / tm.tm_mday);
    local = date + hours(tm.tm_hour) + minutes(tm.tm_min) + seconds(tm.tm_sec);
    return {};
}

local_seconds LocalNow()
{
    local_seconds now;
    if (const os::Error err = LocalTimeOf(std::time(nullptr), now))
        throw Failure("Cannot read the local time: " + err.Text());
    return now;
}

namespace {

year_month_day ShiftedDate(local_seconds now, int32_t shift)
{
    static constexpr local_days first = local_days(year(1) / January / 1);
    static constexpr local_days last = local_days(year(9999) / December / 31);
    const local_days date = floor<days>(now) + days(shift);
    if (date < first || date > last)
        throw Failure("'" + std::to_string(shift) + "' days from today gives a date outside the years 1 to 9999");
    return year_month_day(date);
}

}  // namespace

std::string MakeDateStamp(DatePeriod period, int32_t days, local_seconds now)
{
    return StampOf(period, ShiftedDate(now, days));
}

std::string MakeTargetName(const std::string& destpath, const std::string& destname, DatePosition position,
                           const std::string& stamp)
{
    if (position == DatePosition::Before)
        return destpath + stamp + "_" + destname + ".zip";
    return destpath + destname + "_" + stamp + ".zip";
}

std::string MakeWorkingName(const std::string& sourcepath, const std::string& destname)
{
    return NamePart(sourcepath) + destname + ".zip";
}

std::string WorkingNameOf(const Job& job)
{
    return MakeWorkingName(job.sourcepath, job.destname);
}

std::string TargetOf(const Job& job, local_seconds now)
{
    return MakeTargetName(job.destpath, job.destname, job.position, MakeDateStamp(job.period, job.days, now));
}

bool IsTargetNameOf(const Job& job, const std::string& fileName)
{
    // The name with an empty stamp gives what stands before and after the stamp.
    const std::string bare = NamePart(MakeTargetName(job.destpath, job.destname, job.position, ""));
    const size_t stampAt = job.position == DatePosition::Before ? NamePart(job.destpath).size() : bare.size() - 4;
    const std::string_view before = std::string_view(bare).substr(0, stampAt);
    const std::string_view after = std::string_view(bare).substr(stampAt);
    if (fileName.size() <= bare.size() || !fileName.starts_with(before) || !fileName.ends_with(after))
        return false;
    const std::string_view stamp = std::string_view(fileName).substr(before.size(), fileName.size() - bare.size());
    return RowOf(job.period).read(stamp, '_').has_value();
}
