#pragma once

#include "os/Handle.h"
#include "store/Destination.h"

// Stores the checked working archive, open on `working`, at the destination, whole or not at all,
// holding the folder's store lock from reading the target to putting the new one in its place. With
// no archive there yet, the working archive (flushed and checked) gets the target's name as a second
// name in the same file system, or else its bytes are copied; an archive stored there earlier (the
// same day, or the same month, by this job or another) is added to, never emptied, by the rule for
// archives that already hold entries. A copy or merge is written to a temporary file beside the
// target, flushed, read back and checked, and only then put in the target's place, the folder flushed
// after; a file that someone else put at the target's name meanwhile is left as it is, and the store
// fails. Raises a Failure naming the target and the reason; the working archive keeps its name (the
// run removes it).
void StoreArchive(const os::Handle& working, const Destination& destination);
