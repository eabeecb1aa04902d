#pragma once

#include <cstdint>
#include <map>
#include <string>

// Reads every entry of the archive at `path` back from the disk, on every core, and checks that it
// decodes to exactly its size and CRC; returns each entry's size by name. Raises a Failure naming
// the archive, or the damaged entry, and the reason.
std::map<std::string, uint64_t> VerifyArchive(const std::string& path);
