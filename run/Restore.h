#pragma once

#include "run/Find.h"
#include "zip/WalkBudget.h"

#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

// Restoring what --find finds into a folder, as a merge adds files to an archive: a file whose bytes
// the folder holds already, under the name the entry would get or one of its " (n)" variants, is left
// as it is; one with other bytes goes in beside it under a free name ("till1 (2).log"), never over a
// file. A restore cut short and run again so restores only what it had not. Each file is written to
// a temporary file in the folder first (.orvandel-restore-XXXXXX), which takes its name only once it
// is flushed and its bytes match the entry's size and CRC, with the entry's modification time, and
// no more permissions than the archive's file and the entry's own mode grant. The folder is opened
// once, through the trust rules (trust/TrustRules.h), made where it is missing, and held under a
// lock for the restore (.orvandel-restore.lock, removed at its end), so that the temporaries a
// killed restore left are removed by the next.

// What a restore reports, line by line: what it wrote or found there already, and (`failure` set)
// what it could not read or write.
using RestoreReport = std::function<void(const std::string& line, bool failure)>;

// Restores every hit of `query` in `paths` that `wanted` accepts into the folder at `target`, and
// reports each; ends, as the search does, where its limits end it. Returns the number restored (or
// there already), or -1 when any hit or layer could not be read or written or the search stopped;
// every hit that can be read is restored all the same.
int RestoreEntries(const FindQuery& query, const std::vector<std::string>& paths, const std::string& target,
                   const std::function<bool(const FoundEntry&)>& wanted, const RestoreReport& report,
                   const WalkLimits& limits = {});

// --restore: what was written on `out`, what failed on `errors`. Returns the exit code: 0 when
// something was found and everything found was restored; 1 otherwise.
int RunRestore(const std::string& pattern, const std::string& target, const std::vector<std::string>& paths, std::ostream& out,
               std::ostream& errors);
