// The record reader on any bytes: read through the window a check reads with or directly, the same
// records; a sound reading's entries in order and inside the file; every name shown as text.

#include "zip/ZipRecords.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void Expect(bool holds)
{
    if (!holds)
        std::abort();
}

bool Same(const ZipRecords& a, const ZipRecords& b)
{
    if (a.damage != b.damage || a.notZip != b.notZip || a.entries.size() != b.entries.size() || a.shift != b.shift ||
        a.centralStart != b.centralStart || a.archiveEnd != b.archiveEnd || a.overLimit != b.overLimit)
        return false;
    for (size_t i = 0; i < a.entries.size(); ++i)
        if (a.entries[i].name != b.entries[i].name || a.entries[i].localHeader != b.entries[i].localHeader ||
            a.entries[i].end != b.entries[i].end || a.entries[i].crc != b.entries[i].crc)
            return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const ReadBytes direct = [&bytes](void* into, size_t n, uint64_t at) {
        if (at > bytes.size() || n > bytes.size() - at)
            return false;
        std::memcpy(into, bytes.data() + at, n);
        return true;
    };
    const ZipRecords records = ReadZipRecords(direct, bytes.size());
    Expect(Same(records, ReadZipRecords(WindowedReader(direct, bytes.size(), 512), bytes.size())));
    const ZipRecords limited = ReadZipRecords(direct, bytes.size(), {3, 4096});
    Expect(limited.entries.size() <= 3);
    (void)records.ExtraBytes();
    if (records.Sound()) {
        Expect(records.archiveEnd <= bytes.size() && records.centralStart <= records.centralEnd);
        for (const ZipEntryRecord& entry : records.entries) {
            Expect(entry.localHeader <= entry.data && entry.data <= entry.end && entry.end <= records.centralStart);
            (void)entry.Modified();
        }
    }
    for (const ZipEntryRecord& entry : records.entries) {
        const std::string shown = ShownName(entry.name);
        Expect(
            std::none_of(shown.begin(), shown.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }));
    }
    return 0;
}
