#pragma once

#include "os/Handle.h"
#include "zip/NewVersion.h"

#include <cstdint>
#include <memory>
#include <string>
#include <zip.h>

// Opens the archive open on `file` to read it, as zip_open does with ZIP_RDONLY (the same error
// codes), over a file layer of the program's own that reads it in large runs. The handle is
// duplicated: it may close once the archive is open. With `start`, the archive is read as if the
// file began there: a stub put before it without its offsets adjusted is passed over; with `length`,
// as if it ended that many bytes after: an archive stored inside another is read where it lies.
zip_t* OpenArchiveReading(const os::Handle& file, int* error, uint64_t start = 0, uint64_t length = UINT64_MAX);

// OpenArchiveReading, discarded on every way out; empty, with libzip's text in `reason`, on failure.
using Archive = std::unique_ptr<zip_t, void (*)(zip_t*)>;
Archive ReadArchive(const os::Handle& file, std::string& reason);

// An entry of an archive open to read (zip_fopen_index), closed on every way out.
using ZipFile = std::unique_ptr<zip_file_t, int (*)(zip_file_t*)>;

// Opens the archive read from `existing` to change it, as zip_open does (the same `flags`, the same
// error codes); `existing` is the very file the run opened and checked, not open when there is none
// yet. libzip writes an archive in pieces of a few kilobytes and goes back to each entry's header
// once its data is through; this layer gathers those writes in memory and hands them to the system
// in large runs, and starts putting them on the disk while the rest is written. The new version is
// written to the file `newVersion` makes, with the permissions the archive had (a new one: 0666 less
// the umask), which goes again when the writing fails: the caller checks it before it takes the
// archive's name. `newVersion` must outlive the archive. An empty `existing` counts as an archive
// without entries when `acceptEmpty` is set. The new version grants no permission that
// `permissions` does not: an archive being changed may lose some of its own, never gain any.
zip_t* OpenArchiveUpdate(const os::Handle& existing, NewVersion& newVersion, bool acceptEmpty, int flags, int* error,
                         std::uint32_t permissions = 0666);
