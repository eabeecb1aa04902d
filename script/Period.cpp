#include "script/Period.h"

#include <algorithm>
#include <array>
#include <vector>

using namespace std::chrono;

namespace {

std::string TwoDigits(unsigned n)
{
    return std::string(n < 10 ? "0" : "") + std::to_string(n);
}

std::int64_t DayNumber(const year_month_day& date)
{
    return sys_days(date).time_since_epoch().count();
}

// The `count` parts of `text` between separators; none when it has another number of them.
std::optional<std::vector<std::string_view>> Parts(std::string_view text, char separator, std::size_t count)
{
    std::vector<std::string_view> parts;
    for (std::size_t at = 0;;) {
        const std::size_t end = std::min(text.find(separator, at), text.size());
        parts.push_back(text.substr(at, end - at));
        if (end == text.size())
            break;
        at = end + 1;
    }
    if (parts.size() != count)
        return std::nullopt;
    return parts;
}

// The number `text` writes in decimal digits only, `digits` of them or (0) 1 to 4 without a leading zero.
std::optional<unsigned> Number(std::string_view text, std::size_t digits)
{
    const bool sized = digits == 0 ? !text.empty() && text.size() <= 4 && text.front() != '0' : text.size() == digits;
    if (!sized || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    unsigned value = 0;
    for (const char c : text)
        value = value * 10 + static_cast<unsigned>(c - '0');
    return value;
}

// The year, month and day a stamp of `parts` parts starts with; months and days the stamp does not
// name are the first.
std::optional<year_month_day> FirstDayOf(std::string_view text, char separator, std::size_t parts)
{
    const auto split = Parts(text, separator, parts);
    if (!split)
        return std::nullopt;
    const auto y = Number((*split)[0], 0);
    const auto m = parts > 1 ? Number((*split)[1], 2) : 1u;
    const auto d = parts > 2 ? Number((*split)[2], 2) : 1u;
    if (!y || !m || !d)
        return std::nullopt;
    const year_month_day date {year(static_cast<int>(*y)), month(*m), day(*d)};
    return date.ok() ? std::optional(date) : std::nullopt;
}

std::string DayStamp(year_month_day date, char separator)
{
    return std::to_string(static_cast<int>(date.year())) + separator + TwoDigits(static_cast<unsigned>(date.month())) +
           separator + TwoDigits(static_cast<unsigned>(date.day()));
}

std::string MonthStamp(year_month_day date, char separator)
{
    return std::to_string(static_cast<int>(date.year())) + separator + TwoDigits(static_cast<unsigned>(date.month()));
}

std::string YearStamp(year_month_day date, char)
{
    return std::to_string(static_cast<int>(date.year()));
}

std::optional<DaySpan> ReadDay(std::string_view text, char separator)
{
    const auto first = FirstDayOf(text, separator, 3);
    return first ? std::optional(DaySpan {DayNumber(*first), DayNumber(*first)}) : std::nullopt;
}

std::optional<DaySpan> ReadMonth(std::string_view text, char separator)
{
    const auto first = FirstDayOf(text, separator, 2);
    if (!first)
        return std::nullopt;
    return DaySpan {DayNumber(*first), DayNumber(year_month_day(first->year() / first->month() / last))};
}

std::optional<DaySpan> ReadYear(std::string_view text, char separator)
{
    const auto first = FirstDayOf(text, separator, 1);
    if (!first)
        return std::nullopt;
    return DaySpan {DayNumber(*first), DayNumber(year_month_day(first->year() / December / last))};
}

constexpr std::array<PeriodRow, 3> Table {{
    {DatePeriod::Day, "Day", "yyyy_MM_dd", "the day", 3, DayStamp, ReadDay},
    {DatePeriod::Month, "Month", "yyyy_MM", "the month", 2, MonthStamp, ReadMonth},
    {DatePeriod::Year, "Year", "yyyy", "the year", 1, YearStamp, ReadYear},
}};

}  // namespace

std::span<const PeriodRow> Periods()
{
    return Table;
}

const PeriodRow& RowOf(DatePeriod period)
{
    const auto row = std::find_if(Table.begin(), Table.end(), [period](const PeriodRow& r) { return r.period == period; });
    return row != Table.end() ? *row : Table.front();
}

DatePeriod PeriodOf(const std::string& word)
{
    const auto row = std::find_if(Table.begin(), Table.end(), [&word](const PeriodRow& r) { return word == r.word; });
    return row != Table.end() ? row->period : DatePeriod::Day;
}

std::string StampOf(DatePeriod period, year_month_day date)
{
    return RowOf(period).stamp(date, '_');
}

std::optional<ReadStamp> StampIn(std::string_view text, char separator)
{
    for (const PeriodRow& row : Table)
        if (const auto span = row.read(text, separator))
            return ReadStamp {row.period, *span};
    return std::nullopt;
}

std::vector<const char*> PeriodWords()
{
    std::vector<const char*> words;
    words.reserve(Table.size());
    for (const PeriodRow& row : Table)
        words.push_back(row.word);
    return words;
}

std::string PeriodsListed()
{
    std::string listed;
    for (std::size_t k = 0; k < Table.size(); ++k)
        listed += std::string(k == 0 ? "" : k + 1 == Table.size() ? " or " : ", ") + Table[k].word + " (" + Table[k].form + ")";
    return listed;
}
