#pragma once

#include <cstdint>
#include <map>
#include <string>

// Reads every entry of the archive at `path` back from the disk, on every core, and checks that it
// decodes to exactly its size and CRC; puts each entry's size by name in `sizes`. Returns "" or the
// failure, naming the archive `shown`, or the damaged entry, and the reason.
std::string CheckArchive(const std::string& path, const std::string& shown, std::map<std::string, uint64_t>& sizes);

// The same, raising the failure; names the archive `shown`, or `path` when none is given.
std::map<std::string, uint64_t> VerifyArchive(const std::string& path, const std::string& shown = "");
