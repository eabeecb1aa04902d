#pragma once

#include "os/Handle.h"

#include <cstdint>
#include <functional>
#include <map>
#include <string>

// Reads every entry of the archive open on `file` back from the disk, on every core, and checks that
// it decodes to exactly its size and CRC; puts each entry's size by name in `sizes`. Returns "" or the
// failure, naming the archive `shown`, or the damaged entry, and the reason.
std::string CheckArchive(const os::Handle& file, const std::string& shown, std::map<std::string, uint64_t>& sizes);

// "" unless the archive open on `file` has bytes after its end-of-central-directory record, which other
// Zip tools pass over and a rewrite would drop without a word; then the failure, naming `shown`.
std::string BytesAfterEnd(const os::Handle& file, const std::string& shown);

// CheckArchive while `flush` puts the archive on disk beside the readers: both are done before it
// returns, so the disk and the cores work at once. A failure of the flush is raised first, then the
// damage found. Returns each entry's size by name.
std::map<std::string, uint64_t> FlushAndVerifyArchive(const std::function<void()>& flush, const os::Handle& file,
                                                      const std::string& shown);
