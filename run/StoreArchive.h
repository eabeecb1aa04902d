#pragma once

#include "posix/FileDescriptor.h"

#include <string>

// Stores the checked working archive, open on `working`, at `target`, whole or not at all. With no
// archive there yet, the working archive (flushed and checked) gets the target's name as a second
// name in the same file system, or else its bytes are copied; an archive stored there earlier (the
// same day, or the same month) is added to, never emptied, by the rule for archives that already
// hold entries. A copy or merge is written to a temporary file in the target's folder, flushed, read
// back and checked, and only then put in the target's place. A file at the target's name that is
// not a readable archive of the run's own is left as it is and the store fails. Raises a Failure
// naming the target and the reason; the working archive keeps its name (the run removes it).
void StoreArchive(const FileDescriptor& working, const std::string& workingName, const std::string& target);

// Removes what a killed run can leave in `folder` beside the file `name`: "<name>.XXXXXX" and
// "<name>.XXXXXX.XXXXXX" (libzip's and the store's temporary files), of the run's own. Only the
// job that writes `name` may call it, holding its lock.
void RemoveStaleTemporaries(int folder, const std::string& name);
