#pragma once

#include <iosfwd>
#include <string>
#include <vector>

// The exit codes of a check of archives: all sound; one damaged, not an archive or unreadable, or
// none checked, or a check the walk's limits ended; none of those, but one holding an entry the
// program cannot decode (its method, encryption).
constexpr int VerifySound = 0, VerifyDamaged = 1, VerifyCannotCheck = 3;

// Reads every archive named back, as every common reader would (VerifyArchive), and writes one line
// for each to `out`: "ok <path>" (with the bytes that are no part of the archive named in brackets),
// "damaged <path>: <what and where>", "cannot check <path>: <why>", "not a zip archive <path>: <why>",
// or "unreadable <path>: <reason>" for a path that cannot be opened or is neither a file nor a folder.
// A folder stands for the archives in it and its sub-folders (zip/ArchiveFolders.h); one without
// any is named ("no archive in <path>"), and a check that checked none fails with a line that says
// so. One walk's limits (zip/WalkBudget.h) hold over the whole check: where they end it, a last line
// says so. Paths and names are shown as text (ShownName). Returns the exit code. Writes nothing else.
int VerifyArchives(const std::vector<std::string>& paths, std::ostream& out);
