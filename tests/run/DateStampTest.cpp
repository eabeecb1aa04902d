#include "run/DateStamp.h"

#include "FailureOf.h"
#include "failure/Failure.h"
#include "os/Paths.h"
#include "run/Find.h"
#include "script/Job.h"
#include "script/NumberRule.h"
#include "script/Period.h"
#include "source/PathParts.h"

#include <gtest/gtest.h>

using namespace std::chrono;

namespace {

local_seconds On(year_month_day date, int hour = 14)
{
    return local_days(date) + hours(hour);
}

const local_seconds fifthOfMarch2024 = On(2024y / March / 5);

struct StampCase {
    const char* period;
    const char* days;
    local_seconds now;
    const char* stamp;
};

const StampCase stampCases[] = {
    {"Day", "-1", fifthOfMarch2024, "2024_03_04"},
    {"Month", "-1", fifthOfMarch2024, "2024_03"},
    {"Year", "-1", fifthOfMarch2024, "2024"},
    {"Day", "0", fifthOfMarch2024, "2024_03_05"},
    {"Day", "+2", fifthOfMarch2024, "2024_03_07"},
    {"Day", "   -1", fifthOfMarch2024, "2024_03_04"},
    {"Day", "$A", fifthOfMarch2024, "2024_03_15"},
    {"Day", "0xA", fifthOfMarch2024, "2024_03_15"},
    {"Day", "$FFFFFFFF", fifthOfMarch2024, "2024_03_04"},
    {"Day", "-1", On(2024y / March / 1), "2024_02_29"},
    {"Day", "-1", On(2023y / March / 1), "2023_02_28"},
    {"Year", "-1", On(2024y / January / 1), "2023"},
    {"Month", "-1", On(2024y / January / 1), "2023_12"},
    {"Day", "-1", On(2024y / January / 1, 0), "2023_12_31"},
    {"Day", "-1", On(2024y / January / 1, 23), "2023_12_31"},
    {"month", "-1", fifthOfMarch2024, "2024_03_04"},
    {"", "-1", fifthOfMarch2024, "2024_03_04"},
    {"Week", "-1", fifthOfMarch2024, "2024_03_04"},
    {"Day", "-738949", fifthOfMarch2024, "1_01_01"},
    {"Day", "2913109", fifthOfMarch2024, "9999_12_31"},
};

void PrintTo(const StampCase& c, std::ostream* os)
{
    *os << c.period << " " << c.days << " -> " << c.stamp;
}

class DateStampTest : public testing::TestWithParam<StampCase> {};

TEST_P(DateStampTest, MovesTodayByDaysAndFormatsIt)
{
    const auto& c = GetParam();
    EXPECT_EQ(MakeDateStamp(PeriodOf(c.period), StrToInt(c.days), c.now), c.stamp) << c.period << " " << c.days;
}

INSTANTIATE_TEST_SUITE_P(Table, DateStampTest, testing::ValuesIn(stampCases));

std::string DaysFailure(const std::string& days)
{
    return FailureOf([&] { MakeDateStamp(DatePeriod::Day, StrToInt(days), fifthOfMarch2024); });
}

TEST(DateStamp, RefusesDaysThatAreNoWholeNumber)
{
    for (const std::string days : {"-1 ", "\t-1", "-$1", "", "1.5", "yesterday", "2147483648"})
        EXPECT_EQ(DaysFailure(days), "'" + days + "' is not a valid integer value");
}

TEST(DateStamp, RefusesDatesOutsideTheYearsOneTo9999)
{
    for (const std::string days : {"-738950", "2913110", "2147483647", "-2147483648"})
        EXPECT_EQ(DaysFailure(days), "'" + days + "' days from today gives a date outside the years 1 to 9999");
    EXPECT_EQ(DaysFailure("$80000000"), "'-2147483648' days from today gives a date outside the years 1 to 9999");
}

TEST(TargetName, PutsTheStampAfterOrBeforeTheName)
{
    EXPECT_EQ(MakeTargetName("/journals/daily/", "Day", DatePosition::After, "2024_03_04"), "/journals/daily/Day_2024_03_04.zip");
    EXPECT_EQ(MakeTargetName("/journals/daily/", "Day", DatePosition::Before, "2024_03_04"),
              "/journals/daily/2024_03_04_Day.zip");
    EXPECT_EQ(MakeTargetName("/journals/daily", "Day", DatePosition::After, "2024_03_04"), "/journals/dailyDay_2024_03_04.zip");
    for (const char* other : {"before", "Before ", "BEFORE", ""})
        EXPECT_EQ(MakeTargetName("d/", "Day", PositionOf(other), "2024"), "d/Day_2024.zip") << other;
}

TEST(WorkingName, IsTheSourceNamePartAndDestname)
{
    EXPECT_EQ(MakeWorkingName("/journals/", "Day"), "Day.zip");
    EXPECT_EQ(MakeWorkingName("/journals", "Day"), "journalsDay.zip");
    EXPECT_EQ(MakeWorkingName("/journals/*.*", "Day"), "*.*Day.zip");
    EXPECT_EQ(MakeWorkingName("logs", "Day"), "logsDay.zip");
    // A backslash parts folders only where the system says so; elsewhere it is a character of the name.
    const bool backslashParts = os::IsSeparatorAt("\\", 0);
    EXPECT_EQ(MakeWorkingName("c:\\journals\\", "Day"), backslashParts ? "Day.zip" : "c:\\journals\\Day.zip");
    EXPECT_EQ(MakeWorkingName("c:\\journals", "Day"), backslashParts ? "journalsDay.zip" : "c:\\journalsDay.zip");
    EXPECT_EQ(MakeWorkingName("c:journals", "Day"), "c:journalsDay.zip");  // a drive's current folder: no separator
    EXPECT_EQ(MakeWorkingName("", ""), ".zip");
}

// The one stamp grammar: what a run names its targets, find reads as the days they were stamped for
// and the run knows for its own; and a name no run writes is neither.
TEST(StampGrammar, AStampFindReadsIsOneTheRunWritesAndTheReverse)
{
    const auto dayNumber = [](year_month_day d) { return sys_days(d).time_since_epoch().count(); };
    for (const year_month_day date : {1y / January / 1, 9y / June / 30, 999y / December / 31, 1000y / January / 1,
                                      2024y / February / 29, 9999y / December / 31}) {
        for (const PeriodRow& row : Periods())
            for (const DatePosition position : {DatePosition::After, DatePosition::Before}) {
                Job job;
                job.destname = "Day";
                job.destpath = "archive/";
                job.period = row.period;
                job.position = position;
                const std::string name = NamePart(TargetOf(job, local_days(date) + hours(12)));
                SCOPED_TRACE(name);
                EXPECT_TRUE(IsTargetNameOf(job, name));
                const std::optional<DaySpan> span = StampOfArchive(name);
                ASSERT_TRUE(span.has_value());
                const year_month_day first = row.period == DatePeriod::Day     ? date
                                             : row.period == DatePeriod::Month ? date.year() / date.month() / 1
                                                                               : date.year() / January / 1;
                const year_month_day last = row.period == DatePeriod::Day ? date
                                            : row.period == DatePeriod::Month
                                                ? year_month_day(date.year() / date.month() / std::chrono::last)
                                                : date.year() / December / 31;
                EXPECT_EQ(span->first, dayNumber(first));
                EXPECT_EQ(span->last, dayNumber(last));
            }
    }
    Job day;
    day.destname = "Day";
    for (const char* name : {"Day_0999_01_01.zip", "Day_2026_3_14.zip", "Day_2026_02_30.zip", "Day_12026_01_01.zip",
                             "Day_2026_13_01.zip", "Day_+2026_01_01.zip", "Day_2026_01_01_.zip", "Day_2026-01-01.zip"}) {
        EXPECT_FALSE(IsTargetNameOf(day, name)) << name;
        const std::optional<DaySpan> span = StampOfArchive(name);
        EXPECT_TRUE(!span || span->first != span->last) << name;  // no day's stamp (a month's or a year's may be)
    }
}

}  // namespace
