#pragma once

#include "zip/Destination.h"

#include <zip.h>

// Adds the entries of the working archive `working` to `merged`, an archive stored earlier at the
// target, by the rule for archives that already hold entries: an entry whose bytes the target holds
// under its name or a variant adds nothing, one with other bytes goes in under a free name. Each
// entry keeps its data as it is (not compressed again), its time, attributes and extra fields.
void AddEntries(zip_t* merged, zip_t* working, const StoreFailure& fail);
