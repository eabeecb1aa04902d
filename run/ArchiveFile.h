#pragma once

#include <string>
#include <zip.h>

// Opens the archive at `path` as zip_open does (the same `flags`, the same error codes), over a file
// layer of the program's own. libzip writes an archive in pieces of a few kilobytes and goes back to
// each entry's header once its data is through; this layer gathers those writes in memory and hands
// them to the system in large runs, and starts putting them on the disk while the rest is written.
// As with libzip's own layer, a changed archive is written to `<path>.XXXXXX` beside it and renamed
// over `path` only once complete, with the permissions the archive had (a new one: 0666 less the
// umask); the temporary file is removed when the writing fails.
zip_t* OpenArchiveFile(const std::string& path, int flags, int* error);
