#pragma once

#include "os/Handle.h"
#include "zip/NewVersion.h"
#include "zip/ZipRecords.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Raises the failure of a merge, for the reason given.
using MergeFailure = std::function<void(const std::string& reason)>;

// An entry of another archive to add, and its name in the merged one.
struct NewEntry {
    const ZipEntryRecord* from;
    std::string name;
};

// The records of the archive open on `file`, named `what` in messages: one whose records readers could
// read differently, or with bytes after its end (which a merge would drop), is refused through `fail`.
ZipRecords RecordsToAddTo(const os::Handle& file, const std::string& what, const MergeFailure& fail);

// Writes the archive open on `old`, whose records are `records`, with the entries `added` of the
// archive open on `from` after its own, to the file `version` makes, with the permissions `old` has.
// Every byte of the old archive's entries (local headers, data, data descriptors, any prefix) and its
// central records are copied as they are; each new entry is copied as it is (its local header renamed
// where its name is another), then come the new central records and new end records (Zip64 ones where
// the numbers or the old archive have them) with `comment`. The new version has the old one's
// permissions, less those `most` does not grant.
void WriteAdded(const os::Handle& old, const ZipRecords& records, const os::Handle& from, const std::vector<NewEntry>& added,
                const std::string& comment, NewVersion& version, const MergeFailure& fail, uint32_t most);

// Adds the entries of the working archive open on `working` to the archive stored earlier at the
// target, open on `existing`, by the rule for archives that already hold entries: an entry whose bytes
// the target holds under its name or a variant adds nothing, one with other bytes goes in under a free
// name. The target's own bytes stay as they are, every one: its entries (local headers, data, data
// descriptors), any prefix, its central records and its comment are copied unchanged; only the new
// entries, taken as they are from the working archive (not compressed again), their central records and
// new end records are written. The new version goes to the file `version` makes; the caller checks it
// before it takes the target's name. Returns false, writing nothing, when the target holds every entry
// already. An archive whose records readers would read differently is refused through `fail`. The new version grants no more than
// the target did, nor than `most`.
bool WriteMerged(const os::Handle& existing, const os::Handle& working, NewVersion& version, const MergeFailure& fail,
                 uint32_t most);
