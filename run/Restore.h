#pragma once

#include "os/Handle.h"
#include "run/Find.h"

#include <functional>
#include <iosfwd>
#include <string>
#include <vector>
#include <zip.h>

// Writes entry `index` of `archive`, the hit `hit`, into `folder` under the last part of its name, or
// "name (2).ext", "name (3).ext", ... where that is taken: never over a file. The bytes go to a
// temporary file in the folder first, which takes the name only once they match the entry's size
// and CRC, with the entry's modification time. Returns "" and the name given in `given`, or why it
// was not restored.
std::string RestoreEntry(zip_t* archive, zip_uint64_t index, const FoundEntry& hit, const os::Handle& folder, std::string& given);

// What a restore reports, line by line: what it wrote, and (`failure` set) what it could not read or write.
using RestoreReport = std::function<void(const std::string& line, bool failure)>;

// Restores every hit of `query` in `paths` that `wanted` accepts into the folder at `target`, and
// reports each. Returns the number restored, or -1 when any hit or layer could not be read or
// written; every hit that can be read is restored all the same.
int RestoreEntries(const FindQuery& query, const std::vector<std::string>& paths, const std::string& target,
                   const std::function<bool(const FoundEntry&)>& wanted, const RestoreReport& report);

// --restore: what was written on `out`, what failed on `errors`. Returns the exit code: 0 when
// something was found and everything found was restored; 1 otherwise.
int RunRestore(const std::string& pattern, const std::string& target, const std::vector<std::string>& paths, std::ostream& out,
               std::ostream& errors);
