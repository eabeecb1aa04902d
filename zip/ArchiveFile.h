#pragma once

#include "os/Handle.h"
#include "store/Temporaries.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <zip.h>

// A new version of an archive that libzip has written in full to a temporary file beside it, which
// takes the archive's name only once it is flushed and checked. Removed unless it was put in place.
class PendingArchive {
public:
    PendingArchive(const os::Handle& folder, std::string name) : folder_(folder), name_(std::move(name)) {}
    ~PendingArchive();
    PendingArchive(const PendingArchive&) = delete;
    PendingArchive& operator=(const PendingArchive&) = delete;

    // The new version, once libzip has written it; not open before.
    const os::Handle& File() const { return file_; }
    const std::string& Name() const { return name_; }

    // Flushes and closes the new version, puts it in the archive's place and flushes the folder, so that
    // after a power cut the name holds the old version or the new one, whole. Returns 0 or an errno.
    int Place();

    // For the file layer: the new version, complete, under its temporary name in the folder.
    void Take(os::Handle file, std::string temporary);

private:
    const os::Handle& folder_;
    std::string name_;
    std::string temporary_;
    os::Handle file_;
};

// Opens the archive open on `file` to read it, as zip_open does with ZIP_RDONLY (the same error
// codes), over a file layer of the program's own that reads it in large runs. The handle is
// duplicated: it may close once the archive is open. With `start`, the archive is read as if the
// file began there: a stub put before it without its offsets adjusted is passed over; with `length`,
// as if it ended that many bytes after: an archive stored inside another is read where it lies.
zip_t* OpenArchiveReading(const os::Handle& file, int* error, uint64_t start = 0, uint64_t length = UINT64_MAX);

// OpenArchiveReading, discarded on every way out; empty, with libzip's text in `reason`, on failure.
using Archive = std::unique_ptr<zip_t, void (*)(zip_t*)>;
Archive ReadArchive(const os::Handle& file, std::string& reason);

// Opens the archive `name` in `folder` to change it, as zip_open does (the same `flags`, the same
// error codes), read from `existing` (the very file the run opened and checked; not open when there is
// none yet). libzip writes an archive in pieces of a few kilobytes and goes back to each entry's
// header once its data is through; this layer gathers those writes in memory and hands them to the
// system in large runs, and starts putting them on the disk while the rest is written. The new version
// is written to a temporary file beside the archive, with the permissions the archive had (a new one:
// 0666 less the umask), and handed to `pending`: the caller checks it before it takes the archive's
// name. The temporary file is removed when the writing fails. `pending` must outlive the archive. An
// empty `existing` counts as an archive without entries when `acceptEmpty` is set. The new version
// grants no permission that `permissions` does not: an archive being changed may lose some of its
// own, never gain any.
zip_t* OpenArchiveUpdate(const os::Handle& folder, const std::string& name, const os::Handle& existing, TemporaryKind kind,
                         PendingArchive& pending, bool acceptEmpty, int flags, int* error, std::uint32_t permissions = 0666);
