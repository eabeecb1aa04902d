#pragma once

#include "os/Error.h"
#include "script/Job.h"
#include "script/Period.h"

#include <chrono>
#include <cstdint>
#include <ctime>
#include <string>

// The local date and time of `t`, as the system's time zone has it.
os::Error LocalTimeOf(std::time_t t, std::chrono::local_seconds& local);

// The local date and time as the clock reads it now.
std::chrono::local_seconds LocalNow();

// yyyy_MM_dd, yyyy_MM or yyyy of `now` moved by `days` days. Raises when the date leaves the
// years 1 to 9999.
std::string MakeDateStamp(DatePeriod period, int32_t days, std::chrono::local_seconds now);

// Destpath + Destname + "_" + stamp + ".zip", or the stamp first.
std::string MakeTargetName(const std::string& destpath, const std::string& destname, DatePosition position,
                           const std::string& stamp);

// The job's target at `now`.
std::string TargetOf(const Job& job, std::chrono::local_seconds now);

// Whether `fileName` is a name the job gives its targets: its Destname with a date of its period, in
// its position (the name part of Destpath in front, where Destpath does not end in a separator).
bool IsTargetNameOf(const Job& job, const std::string& fileName);

// The name part of Sourcepath + Destname + ".zip": the working archive in the current folder.
std::string MakeWorkingName(const std::string& sourcepath, const std::string& destname);
std::string WorkingNameOf(const Job& job);
