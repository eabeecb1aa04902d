#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <zip.h>

// The rule an archive that already holds entries follows when files are added to it (a working
// archive left by a failed run, or a target stored earlier the same day): its entries stay, since
// one may be the only copy of a file deleted since. A new file with an entry's name and the same
// bytes adds nothing; one with other bytes goes in beside it under a free name.

// Reads up to `size` bytes into `data`; returns the bytes read, 0 at the end, -1 on failure.
using ByteReader = std::function<int64_t(void* data, size_t size)>;

// True when entry `index` of `archive` holds exactly `size` bytes and they are those `reader` gives.
// Raises a Failure naming `what` when either cannot be read.
bool EntryHoldsBytes(zip_t* archive, zip_uint64_t index, uint64_t size, const ByteReader& reader, const std::string& what);

// "till.log" -> "till (2).log", "till (3).log", ...: the first name free in `archive` and not `taken`.
std::string FreeEntryName(zip_t* archive, const std::string& name, const std::set<std::string>& taken);

// A reader of entry `index` of `archive`, decompressed; nullptr-like (empty) when it cannot be opened.
class EntryReader {
public:
    EntryReader(zip_t* archive, zip_uint64_t index) : file_(zip_fopen_index(archive, index, 0)) {}
    ~EntryReader()
    {
        if (file_)
            zip_fclose(file_);
    }
    EntryReader(const EntryReader&) = delete;
    EntryReader& operator=(const EntryReader&) = delete;
    int64_t Read(void* data, size_t size) { return file_ ? zip_fread(file_, data, size) : -1; }

private:
    zip_file_t* file_;
};
