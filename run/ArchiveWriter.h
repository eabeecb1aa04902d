#pragma once

#include "run/SourceFiles.h"

#include <string>
#include <vector>

// Adds the files to the archive at `path`, created or, when a run that failed left it behind,
// updated: its entries stay. Such an entry may be the only copy of a file deleted after that run,
// so a file of the same name with other contents goes in under a free name ("till (2).log"),
// which is set in its `name`; one whose bytes an entry of its name holds adds nothing.
// Level 0 stores; 1 to 9 deflate on every core. libzip writes a temporary file and renames it over
// the archive only once it is complete. Raises a Failure naming the file or archive and the reason.
void WriteArchive(const std::string& path, std::vector<SourceFile>& files, int level);

// Flushes the archive and its folder to disk.
void SyncArchive(const std::string& path);
