// The walk through archives inside archives, as --find and --restore walk any bytes: within its
// bounds, every hit's bytes decoded to exactly its size and matching its CRC or named, every layer
// read or named, never a crash or a report.

#include "FuzzFiles.h"
#include "deflate/Checksum.h"
#include "run/Find.h"
#include "zip/ArchiveWalk.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string path;
    const os::Handle file = FileOf(std::string(reinterpret_cast<const char*>(data), size), &path);
    const WalkLimits limits {.archives = 64, .bytes = 64u << 20, .hits = 256, .memory = 1u << 20};
    for (const char* pattern : {"*", "2026-03-14"}) {
        FindVisitor visitor;
        visitor.hit = [](const FoundEntry& hit, zip_t* archive, zip_uint64_t index) {
            uint32_t crc = 0;
            uint64_t decoded = 0;
            const std::string why = DecodeEntry(archive, index, hit.size, [&](const char* bytes, size_t n) {
                crc = Crc32(crc, bytes, n);
                decoded += n;
                return std::string();
            });
            if (why.empty() && (decoded != hit.size || crc != hit.crc))
                std::abort();
            (void)HitLine(hit);
        };
        visitor.damaged = [](const std::vector<std::string>& layers, const std::string&) { (void)LayerPath(layers); };
        (void)FindEntries(MakeQuery(pattern), {path}, visitor, limits);
    }
    return 0;
}
