#pragma once

#include "posix/FileDescriptor.h"

#include <string>

// Where a store puts the archive: the target's folder, opened once before anything is written, and
// the target's name in it.
struct Destination {
    FileDescriptor folder;
    std::string name;
    std::string target;  // as the script makes it, for messages
    std::string working;  // the working archive's name, for messages
};

// Opens the target's folder and looks at what stands at its name, before anything is written:
// a missing folder, a file in its place, a name too long, a symbolic link, a FIFO or another user's
// file at the target's name fail here, as the store would fail. Run as root, a folder on the way that
// another user controls is refused. Raises a Failure naming the target and the reason.
Destination OpenDestination(const std::string& workingName, const std::string& target);

// Opens the archive at the target's name to add to, after checking it whole: -1 when there is none.
// Anything there that is not a readable, sound, writable archive of the run's own is left as it is
// and raises a Failure naming it.
FileDescriptor OpenTargetToAddTo(const Destination& destination);

// Stores the checked working archive, open on `working`, at the destination, whole or not at all,
// holding the folder's store lock from reading the target to putting the new one in its place. With
// no archive there yet, the working archive (flushed and checked) gets the target's name as a second
// name in the same file system, or else its bytes are copied; an archive stored there earlier (the
// same day, or the same month, by this job or another) is added to, never emptied, by the rule for
// archives that already hold entries. A copy or merge is written to a temporary file beside the
// target, flushed, read back and checked, and only then put in the target's place, the folder flushed
// after. Raises a Failure naming the target and the reason; the working archive keeps its name (the
// run removes it).
void StoreArchive(const FileDescriptor& working, const Destination& destination);
