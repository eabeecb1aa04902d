#pragma once

#include "os/Error.h"
#include "os/Handle.h"

#include <cstdint>
#include <string>

// The program's temporary files: a new version of an archive written beside it before it takes the
// archive's name. Their names are hidden, so no run archives one, and carry the program's marker and
// what they are for, so no file of a user's is ever taken for one:
//   .<working archive>.orvandel-work-XXXXXX   removed only by the run holding the job's lock;
//   .<target>.orvandel-store-XXXXXX           removed only by the run holding the folder's store lock;
//   .orvandel-restore-XXXXXX                  a restored file until it is checked and named, removed
//                                             only by the restore holding the folder's restore lock
//                                             (short, so that a file of the longest name restores;
//                                             earlier versions left .<file>.orvandel-restore-XXXXXX).
enum class TemporaryKind { Work, Store, Restore };

// Creates a temporary file for the archive `name` (a restore's carries no name) in `folder`, a new
// file of the run's own with `permissions` less the umask, open on `file`, and sets `made` to its
// name ("" when none was made).
os::Error CreateTemporary(const os::Handle& folder, const std::string& name, TemporaryKind kind, std::uint32_t permissions,
                          std::string& made, os::Handle& file);

// Whether `candidate` is a temporary file of `kind` for the archive `name`, or for any archive when
// `name` is empty.
bool IsTemporary(const std::string& candidate, const std::string& name, TemporaryKind kind);

// Removes what a killed run left in `folder`: the regular files of this user's own that are
// temporaries of `kind` for `name` (any name when empty). Nothing else is touched. Only a run holding
// the lock that guards them may call it.
void RemoveStaleTemporaries(const os::Handle& folder, const std::string& name, TemporaryKind kind);
