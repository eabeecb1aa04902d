#pragma once

#include "os/Handle.h"
#include "source/Progress.h"
#include "source/SourceFiles.h"

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

// The working archive of a run: its folder, its name there, and what stands there already.
struct WorkingArchive {
    os::Handle folder;
    std::string name;  // in the folder
    std::string shown;  // as the run names it
    os::Handle existing;  // the leftover of a failed run, checked to be the run's own; not open when none
};

// Opens the folder the working archive at `path` is written in. Raises a Failure naming the archive.
os::Handle OpenWorkingFolder(const std::string& path);

// Opens the folder of the working archive at `path` and what stands at its name: a symbolic link, a
// FIFO, a device or another user's file there is refused, never followed, and so is a leftover with
// bytes after its end, which adding to it would drop unnoticed; each is left as it is. Raises a
// Failure naming it.
WorkingArchive OpenWorkingArchive(const std::string& path);

// The working archive as written and checked: the very file, open, and each entry's size by name.
// The store takes it by this handle; nothing opens the archive again by its name in between.
struct WrittenArchive {
    os::Handle file;
    std::map<std::string, uint64_t> entries;
};

// Adds the files to the working archive, made anew or, when a run that failed left it behind, added
// to: its entries stay. Such an entry may be the only copy of a file deleted after that run, so a file
// of the same name with other contents goes in under a free name ("till (2).log"), which is set in its
// `name`; one whose bytes an entry of its name or of a variant holds adds nothing (its `name` is set to
// that entry's). A file swapped or gone by its turn is dropped from `files`. Level 0 stores; 1 to 9
// deflate on every core, telling `progress` how far they came. The new version is written beside
// the archive (then `written` is told), flushed, read back and checked, and only then takes its name,
// the folder flushed after (PendingArchive::Commit); the leftover's handle is closed by then. Raises a
// Failure naming the file or archive and the reason; the archive is then as it was.
WrittenArchive WriteArchive(WorkingArchive& archive, std::vector<SourceFile>& files, int level, const ProgressSink& progress = {},
                            const std::function<void()>& written = {});

// Flushes and checks the working archive as it stands (a leftover that no file is added to).
// Raises a Failure naming it and the reason.
WrittenArchive CheckWorkingArchive(const WorkingArchive& working);

// Removes the working archive when it is an empty file (a crash during a first write leaves one):
// it holds nothing. Returns whether it was empty.
bool RemoveIfEmpty(const WorkingArchive& working);
