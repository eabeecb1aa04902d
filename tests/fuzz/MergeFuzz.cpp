// A store into a target of any bytes, as a run adds its working archive to the target stored earlier
// the same day: either it fails and the target stays as it was, byte for byte, or the new target
// keeps every byte of the old one's entries where they were and holds every entry of the working
// archive, under its name or a free variant of it, with its CRC.

#include "FuzzFiles.h"
#include "failure/Failure.h"
#include "os/Files.h"
#include "store/Destination.h"
#include "store/StoreArchive.h"
#include "zip/ZipRecords.h"

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <zip.h>

namespace {

void Expect(bool holds)
{
    if (!holds)
        std::abort();
}

std::string Read(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void Write(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// The working archive of a day: two journals, written by libzip as the run writes it.
const std::string& Working()
{
    static const std::string path = [] {
        const std::string made = ScratchFolder() + "/Day.zip";
        int error = 0;
        zip_t* archive = zip_open(made.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
        static const std::string till1 = "08:02 opened\n58.40 paid\n", till2 = "till 2 closed\n";
        zip_file_add(archive, "till1.log", zip_source_buffer(archive, till1.data(), till1.size(), 0), 0);
        zip_file_add(archive, "till2.log", zip_source_buffer(archive, till2.data(), till2.size(), 0), 0);
        if (zip_close(archive) != 0)
            std::abort();
        return made;
    }();
    return path;
}

ZipRecords RecordsOf(const std::string& bytes)
{
    return ReadZipRecords(
        [&bytes](void* into, size_t n, uint64_t at) {
            if (at > bytes.size() || n > bytes.size() - at)
                return false;
            std::copy_n(bytes.data() + at, n, static_cast<char*>(into));
            return true;
        },
        bytes.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string before(reinterpret_cast<const char*>(data), size);
    const std::string target = ScratchFolder() + "/Day_2026_03_14.zip";
    Write(target, before);
    os::Handle working;
    (void)os::OpenToRead(Working(), working);  // made by the fuzzer's start: there
    try {
        StoreArchive(working, OpenDestination("Day.zip", target));
    } catch (const Failure&) {
        Expect(Read(target) == before);
        return 0;
    }
    const std::string after = Read(target);
    const ZipRecords old = RecordsOf(before), merged = RecordsOf(after), day = RecordsOf(Read(Working()));
    Expect(merged.Sound());
    for (const ZipEntryRecord& entry : old.entries)
        Expect(entry.end <= after.size() && after.compare(entry.localHeader, entry.end - entry.localHeader, before,
                                                          entry.localHeader, entry.end - entry.localHeader) == 0);
    for (const ZipEntryRecord& entry : day.entries) {
        bool held = false;
        for (const ZipEntryRecord& kept : merged.entries)
            held = held || (kept.crc == entry.crc && kept.size == entry.size);
        Expect(held);
    }
    return 0;
}
