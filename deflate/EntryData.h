#pragma once

#include "os/Handle.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// One entry's data, ready for the archive: deflated in memory or in a temporary file, or stored
// and read from the file itself when the archive is written.
struct EntryData {
    std::string failure;  // why the file could not be read, or ""
    bool gone = false;  // it is no longer the file that was listed
    bool stopped = false;  // left unread: another file could not be read
    bool deflated = false;
    std::vector<unsigned char> data;  // the deflate data of a file compressed whole
    os::Handle spool;  // or of one compressed in pieces
    os::Handle file;  // or the file itself, stored
    uint64_t size = 0;  // the file's bytes that go in
    uint64_t compressedSize = 0;  // the bytes written for them
    uint32_t crc = 0;  // of the deflated ones
};

// Hands out the entries' data in order: Wait blocks until entry `index` is ready; Release frees its
// bytes once they are in the archive (its sizes and CRC stay).
class EntryDataProvider {
public:
    virtual ~EntryDataProvider() = default;
    virtual const EntryData& Wait(size_t index) = 0;
    virtual void Release(size_t index) = 0;
};
