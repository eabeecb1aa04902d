#pragma once

#include "os/Handle.h"
#include "zip/ArchiveFile.h"
#include "zip/Destination.h"

// Adds the entries of the working archive open on `working` to the archive stored earlier at the
// target, open on `existing`, by the rule for archives that already hold entries: an entry whose bytes
// the target holds under its name or a variant adds nothing, one with other bytes goes in under a free
// name. The target's own bytes stay as they are, every one: its entries (local headers, data, data
// descriptors), any prefix, its central records and its comment are copied unchanged; only the new
// entries, taken as they are from the working archive (not compressed again), their central records and
// new end records are written. The new version goes to a temporary file beside the target, handed to
// `pending`; the caller checks it before it takes the target's name. Returns false, writing nothing,
// when the target holds every entry already. An archive whose records readers would read differently
// is refused through `fail`.
bool WriteMerged(const os::Handle& existing, const os::Handle& working, const Destination& destination, PendingArchive& pending,
                 const StoreFailure& fail);
