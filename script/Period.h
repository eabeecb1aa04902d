#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// How much of the date an archive's name carries. Each Period a script may name is one row of the
// table Periods() gives, and every part of the program reads it from there: the word in the script,
// the stamp a run writes, how a stamp in an archive's name is read back, and the words the editor,
// the help and the check show.
enum class DatePeriod { Day, Month, Year };

// The days from `first` to `last`, both in, as days since 1970-01-01.
struct DaySpan {
    std::int64_t first = 0;
    std::int64_t last = 0;
    bool Overlaps(const DaySpan& other) const { return first <= other.last && other.first <= last; }
    bool Within(const DaySpan& other) const { return other.first <= first && last <= other.last; }
    bool operator==(const DaySpan&) const = default;
};

struct PeriodRow {
    DatePeriod period;
    const char* word;  // as a script spells it, and as the editor and the help show it
    const char* form;  // the stamp's form, for the help: "yyyy_MM_dd"
    const char* carried;  // what of the date the name carries: "the day"
    std::size_t parts;  // the stamp's parts, each after a '_' but the first
    // The stamp for `date`, with `separator` between its parts.
    std::string (*stamp)(std::chrono::year_month_day date, char separator);
    // The days `text` covers when it is a stamp of this Period as `stamp` writes it, `separator`
    // between its parts; none when it is not one.
    std::optional<DaySpan> (*read)(std::string_view text, char separator);
};

// Every Period, the one that carries most of the date first.
std::span<const PeriodRow> Periods();
const PeriodRow& RowOf(DatePeriod period);

// The Period the word names: only a word spelled exactly as a row's counts; anything else is Day.
DatePeriod PeriodOf(const std::string& word);

// The stamp of `period` for `date`: 2026_03_14, 2026_03, 2026. The year has as many digits as it
// needs (1 to 9999), the month and the day two each.
std::string StampOf(DatePeriod period, std::chrono::year_month_day date);

// The Period and the days of the stamp `text` as StampOf writes it (with `separator` in place of
// '_'): exactly those, and no other spelling of a date; the Period that carries most of the date first.
struct ReadStamp {
    DatePeriod period;
    DaySpan span;
};
std::optional<ReadStamp> StampIn(std::string_view text, char separator = '_');

// "Day (yyyy_MM_dd), Month (yyyy_MM) or Year (yyyy)": the Periods as the help lists them.
std::string PeriodsListed();

// The words of the Periods, as a script spells them, in the table's order.
std::vector<const char*> PeriodWords();
