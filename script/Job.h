#pragma once

#include "script/Period.h"
#include "script/ScriptFile.h"

#include <cstdint>
#include <optional>
#include <string>

// Where the date goes in an archive's name (how much of it: script/Period.h).
enum class DatePosition { After, Before };

// A job as its script gives it, each value in its type. Only the words spelled exactly so count:
// "Before", a Period's word, "Delete"; anything else reads as After, Day and Leave.
struct Job {
    std::string scriptPath;  // as given: the job is its script
    std::string sourcepath;
    int level = 0;  // the compression factor pulled into 0..9
    std::string destname;
    std::string destpath;
    DatePosition position = DatePosition::After;
    DatePeriod period = DatePeriod::Day;
    int32_t days = 0;
    bool deleteOriginals = false;
};

// The script read once: its lines as they stand, and what each means for the job. A value that
// is no number is kept as such here, for a check to show; JobOf raises it.
struct JobReading {
    ScriptText text;
    std::optional<int32_t> factor;  // as written, before it is pulled into 0..9
    std::optional<int32_t> days;
    Job job;  // every value that could be read
};

// How the word reads: "Before" exactly so; anything else is After.
DatePosition PositionOf(const std::string& text);

// Reads the script at `path`. Raises only what keeps the file from being read.
JobReading ReadJob(const std::string& path);

// The job, once every value is known to be sound: raises "Invalid numeric input" for a compression
// factor that is no number (in any block), then "'<text>' is not a valid integer value" for Days.
const Job& JobOf(const JobReading& reading);
