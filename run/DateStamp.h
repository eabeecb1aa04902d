#pragma once

#include <chrono>
#include <string>

// The local date and time as the clock reads it now.
std::chrono::local_seconds LocalNow();

// yyyy_MM_dd, yyyy_MM ("Month") or yyyy ("Year") of `now` moved by Days days.
// Raises when Days is no whole number or the date leaves the years 1 to 9999.
std::string MakeDateStamp(const std::string& period, const std::string& days, std::chrono::local_seconds now);

// Destpath + Destname + "_" + stamp + ".zip", or the stamp first when Position is "Before".
std::string MakeTargetName(const std::string& destpath, const std::string& destname, const std::string& position,
                           const std::string& stamp);

// The name part of Sourcepath + Destname + ".zip": the working archive in the current folder.
std::string MakeWorkingName(const std::string& sourcepath, const std::string& destname);
