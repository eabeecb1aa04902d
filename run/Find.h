#pragma once

#include "script/Period.h"
#include "zip/WalkBudget.h"

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>
#include <zip.h>

// Finding entries in the archives the jobs keep, through archives stored inside archives (a Year
// job's archive holds a Month job's, which holds a Day job's, which holds the journals), as the walk
// of zip/ArchiveWalk.h reads them, within one budget of work.

// The days a date covers: "2026-03-14" or "2026_03_14" one day, "2026-03" a month, "2026" a year,
// each a stamp as a run writes it (script/Period.h), with '-' or '_' between its parts. None when
// `text` is no such date, or names a month or day that does not exist.
std::optional<DaySpan> SpanOfDate(std::string_view text);

// The days the stamp in an archive's name covers, the stamp after the name ("Day_2026_03_14.zip") or
// before it ("2026_03_Month.zip"), exactly as a run writes it; none when the name carries no stamp.
// The Period that carries most of the date is taken first.
std::optional<DaySpan> StampOfArchive(std::string_view name);

// What is looked for: entries whose name matches `pattern` ('*' and '?'); and when it is a date,
// every journal of that date, wherever it was filed: one whose nearest archive with a stamp was
// stamped for days within the date, and one whose own time falls on it.
struct FindQuery {
    std::string pattern;
    std::optional<DaySpan> date;
};
FindQuery MakeQuery(const std::string& text);

// For a date, how many days before it an archive must have been written to be passed over unread
// (with a stamp outside the date, or none): what it holds was archived before the date began. The
// days allow for a clock or a time zone moved since, and for a script that stamps days ahead.
constexpr std::int64_t WrittenBeforeByDays = 7;

// An entry found: the archive's path, the name of each archive inside it that leads to the entry, and
// the entry's own name; its size, modification time (seconds since 1970: the extended timestamp's
// where the entry has one, else its DOS time) and CRC; and the most permissions a copy of it may have:
// no one may read it whom the archive's file keeps out, and the entry's own mode (a Unix writer's)
// grants the rest.
struct FoundEntry {
    std::vector<std::string> layers;
    std::uint64_t size = 0;
    std::int64_t modified = 0;
    std::uint32_t crc = 0;
    std::uint32_t permissions = 0666;
};

// "Year_2026.zip > Month_2026_03.zip > Day_2026_03_14.zip > till1.log", each part shown as text
// (ShownName: a control character in a name cannot break the line).
std::string LayerPath(const std::vector<std::string>& layers);
// The entry's local date and time: "2026-03-14 22:00:00".
std::string HitDate(const FoundEntry& hit);
// The layer path, the size in bytes and the local date and time: one line of --find.
std::string HitLine(const FoundEntry& hit);

// What the search hands on: each hit, while the archive holding it is open (its bytes can be read
// then); each layer that cannot be read, with the reason.
struct FindVisitor {
    std::function<void(const FoundEntry& hit, zip_t* archive, zip_uint64_t index)> hit;
    std::function<void(const std::vector<std::string>& layers, const std::string& reason)> damaged;
};

// How a search ended: whether every layer could be read, and "" or the limit that stopped it.
struct FindOutcome {
    bool sound = true;
    std::string stopped;
};

// Searches the archives at `paths` (zip/ArchiveFolders.h: a folder stands for the archives in it and
// in its sub-folders). An archive is opened unless it can hold no hit: for a date, one whose stamp
// lies outside it (or that has none) and that was written WrittenBeforeByDays days before the date
// began. A layer that cannot be read is handed on, and the search goes on with the rest, within
// `limits`: the hits found before they end it are handed on.
FindOutcome FindEntries(const FindQuery& query, const std::vector<std::string>& paths, const FindVisitor& visitor,
                        const WalkLimits& limits = {});

// The line that ends a search its limits stopped.
std::string StoppedLine(const std::string& stopped);

// --find: a line for each hit on `out`, one for each damaged layer on `errors`, and a last one there
// when the search's limits stopped it. Returns the exit code: 0 when something was found and every
// layer read; 1 when nothing was found, a layer is damaged or the search stopped.
int RunFind(const std::string& pattern, const std::vector<std::string>& paths, std::ostream& out, std::ostream& errors);
