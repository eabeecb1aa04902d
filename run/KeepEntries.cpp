/*
 * Compares a new file with an archive entry block by block, and finds a numbered name for a file
 * to be added beside an entry.
 */
#include "run/KeepEntries.h"

#include "script/Failure.h"

#include <cstring>
#include <vector>

namespace {

// Fills `data` as far as the reader goes.
int64_t ReadUpTo(const ByteReader& reader, unsigned char* data, size_t size)
{
    size_t done = 0;
    // A reader may give fewer bytes than asked; filling the block keeps both sides in step however
    // each splits its data.
    while (done < size) {
        const int64_t n = reader(data + done, size - done);
        if (n < 0)
            return -1;
        if (n == 0)
            break;
        done += static_cast<size_t>(n);
    }
    return static_cast<int64_t>(done);
}

}  // namespace

bool EntryHoldsBytes(zip_t* archive, zip_uint64_t index, uint64_t size, const ByteReader& reader, const std::string& what)
{
    zip_stat_t st;
    if (zip_stat_index(archive, index, 0, &st) != 0)
        throw Failure("Cannot read " + what + ": " + zip_error_strerror(zip_get_error(archive)));
    // Unequal sizes settle it before anything is decompressed.
    if (st.size != size)
        return false;
    EntryReader entry(archive, index);
    const ByteReader fromEntry = [&entry](void* data, size_t n) { return entry.Read(data, n); };
    std::vector<unsigned char> a(1 << 16), b(1 << 16);
    for (;;) {
        const int64_t got = ReadUpTo(fromEntry, a.data(), a.size());
        const int64_t want = ReadUpTo(reader, b.data(), b.size());
        if (got < 0 || want < 0)
            throw Failure("Cannot compare " + what + " with the archive's entry " + st.name);
        // Only a block at the end of the data is short, so unequal counts mean one side ended
        // sooner.
        if (got != want || std::memcmp(a.data(), b.data(), static_cast<size_t>(got)) != 0)
            return false;
        if (got == 0)
            return true;
    }
}

std::string FreeEntryName(zip_t* archive, const std::string& name, const std::set<std::string>& taken)
{
    const auto dot = name.rfind('.');
    // The last dot splits the name, so "a.tar.gz" becomes "a.tar (2).gz"; without a dot the stem
    // is the whole name.
    const std::string stem = name.substr(0, dot), extension = dot == std::string::npos ? "" : name.substr(dot);
    for (int n = 2;; ++n) {
        std::string candidate = stem + " (" + std::to_string(n) + ")" + extension;
        // A negative index means the archive has no entry of that name.
        if (!taken.contains(candidate) && zip_name_locate(archive, candidate.c_str(), ZIP_FL_ENC_RAW) < 0)
            return candidate;
    }
}
