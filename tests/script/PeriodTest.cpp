#include "script/Period.h"

#include <chrono>
#include <gtest/gtest.h>
#include <optional>
#include <string>

using namespace std::chrono;

namespace {

// Every row of the Period table: its word reads as it, its stamp reads back as the days it covers.
TEST(PeriodTable, EachPeriodsWordAndStampReadBackAsIt)
{
    const year_month_day date = 2024y / February / 29;
    for (const PeriodRow& row : Periods()) {
        SCOPED_TRACE(row.word);
        EXPECT_EQ(PeriodOf(row.word), row.period);
        EXPECT_EQ(&RowOf(row.period), &row);
        const std::string stamp = StampOf(row.period, date);
        const auto read = StampIn(stamp);
        ASSERT_TRUE(read.has_value());
        EXPECT_EQ(read->period, row.period);
        EXPECT_TRUE(
            DaySpan({sys_days(date).time_since_epoch().count(), sys_days(date).time_since_epoch().count()}).Within(read->span));
    }
    EXPECT_EQ(PeriodsListed(), "Day (yyyy_MM_dd), Month (yyyy_MM) or Year (yyyy)");
}

}  // namespace
