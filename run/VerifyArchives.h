#pragma once

#include <iosfwd>
#include <string>
#include <vector>

// Reads every archive named back, as the run checks its own, and writes one line for each to `out`:
// "ok <path>", "damaged <path>: <reason>", or "unreadable <path>: <reason>" for a path that cannot
// be opened or is neither a file nor a folder. A folder stands for the *.zip files directly in it
// (hidden ones aside), in name order. Returns whether every archive was sound. Writes nothing else.
bool VerifyArchives(const std::vector<std::string>& paths, std::ostream& out);
