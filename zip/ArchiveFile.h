#pragma once

#include "posix/FileDescriptor.h"
#include "zip/Temporaries.h"

#include <string>
#include <utility>
#include <zip.h>

// A new version of an archive that libzip has written in full to a temporary file beside it, which
// takes the archive's name only once it is flushed and checked. Removed unless it was put in place.
class PendingArchive {
public:
    PendingArchive(int folder, std::string name) : folder_(folder), name_(std::move(name)) {}
    ~PendingArchive();
    PendingArchive(const PendingArchive&) = delete;
    PendingArchive& operator=(const PendingArchive&) = delete;

    // The new version, once libzip has written it; -1 before.
    int Fd() const { return fd_.get(); }
    const std::string& Name() const { return name_; }

    // Flushes and closes the new version, puts it in the archive's place and flushes the folder, so that
    // after a power cut the name holds the old version or the new one, whole. Returns 0 or an errno.
    int Place();

    // For the file layer: the new version, complete, under its temporary name in the folder.
    void Take(FileDescriptor fd, std::string temporary);

private:
    int folder_;
    std::string name_;
    std::string temporary_;
    FileDescriptor fd_;
};

// Opens the archive at `path` as zip_open does (the same `flags`, the same error codes), over a file
// layer of the program's own. libzip writes an archive in pieces of a few kilobytes and goes back to
// each entry's header once its data is through; this layer gathers those writes in memory and hands
// them to the system in large runs, and starts putting them on the disk while the rest is written.
// A changed archive is written to a temporary file beside it, flushed, and renamed over `path` only
// once complete, with the permissions the archive had (a new one: 0666 less the umask); the
// temporary file is removed when the writing fails.
zip_t* OpenArchiveFile(const std::string& path, int flags, int* error);

// The same for the archive `name` in `folder`, read from `existing` (the very file the run opened and
// checked; -1 when there is none yet), whose new version is handed to `pending` instead of being
// renamed: the caller checks it before it takes the archive's name. `pending` must outlive the
// archive. An empty `existing` counts as an archive without entries when `acceptEmpty` is set.
zip_t* OpenArchiveUpdate(int folder, const std::string& name, int existing, TemporaryKind kind, PendingArchive& pending,
                         bool acceptEmpty, int flags, int* error);
