#pragma once

#include "script/Period.h"

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>
#include <zip.h>

// Finding entries in the archives the jobs keep, through archives stored inside archives to any depth:
// a Year job's archive holds a Month job's, which holds a Day job's, which holds the journals.

// The days a date covers: "2026-03-14" or "2026_03_14" one day, "2026-03" a month, "2026" a year,
// each a stamp as a run writes it (script/Period.h), with '-' or '_' between its parts. None when
// `text` is no such date, or names a month or day that does not exist.
std::optional<DaySpan> SpanOfDate(std::string_view text);

// The days the stamp in an archive's name covers, the stamp after the name ("Day_2026_03_14.zip") or
// before it ("2026_03_Month.zip"), exactly as a run writes it; none when the name carries no stamp.
// The Period that carries most of the date is taken first.
std::optional<DaySpan> StampOfArchive(std::string_view name);

// What is looked for: entries whose name matches `pattern` ('*' and '?'); and when it is a date, every
// entry of an archive whose stamp covers that date.
struct FindQuery {
    std::string pattern;
    std::optional<DaySpan> date;
};
FindQuery MakeQuery(const std::string& text);

// An entry found: the archive's path, the name of each archive inside it that leads to the entry, and
// the entry's own name; its size, modification time (seconds since 1970, as libzip reads the entry's
// date) and CRC.
struct FoundEntry {
    std::vector<std::string> layers;
    std::uint64_t size = 0;
    std::int64_t modified = 0;
    std::uint32_t crc = 0;
};

// "Year_2026.zip > Month_2026_03.zip > Day_2026_03_14.zip > till1.log"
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

// Searches the archives at `paths` (a folder stands for the *.zip files directly in it, hidden ones
// aside, in name order). Reads each archive's central directory, and opens an inner archive only when
// it may hold a hit: where it lies when it is stored, else read into memory when small or into an
// unnamed temporary file, one per layer at a time. A layer that cannot be read is handed on, and the
// search goes on with the rest. Returns whether every layer could be read.
bool FindEntries(const FindQuery& query, const std::vector<std::string>& paths, const FindVisitor& visitor);

// --find: a line for each hit on `out`, one for each damaged layer on `errors`. Returns the exit code:
// 0 when something was found and every layer read; 1 when nothing was found or a layer is damaged.
int RunFind(const std::string& pattern, const std::vector<std::string>& paths, std::ostream& out, std::ostream& errors);
