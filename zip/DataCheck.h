#pragma once

#include "source/WorkerPool.h"
#include "zip/ZipRecords.h"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

// The data of an archive's entries read back through `read` where the records say it lies, and
// decoded, stored or deflated, side by side on the threads of `pool`: small entries in runs read in
// one go, a large entry in chunks, its deflate data cut where pieces were joined (see
// deflate/DeflateJoin.h) and the parts decoded alone, their CRCs combined. Every byte is decoded and
// each entry's size and CRC compared with its records.

// Each thread of a check holds a run or a part and what it decodes to, about 2 MiB, and a layer it
// judges: however many cores, no more than this many.
constexpr unsigned MostCheckThreads = 20;

struct DataFault {
    std::size_t entry = 0;  // by index
    std::string reason;  // "CRC error", "its size is wrong", ...
};

// The damaged entry of `entries` (each stored or deflated, by index) with the lowest index found, or
// nothing when every one decodes to its size and CRC. Raises std::bad_alloc when the decoders cannot
// be made, and what `read` raises.
std::optional<DataFault> CheckEntryData(const ReadBytes& read, const ZipRecords& records, const std::vector<std::size_t>& entries,
                                        WorkerPool& pool);

// The same on a pool of its own: as many threads as the work keeps busy, up to `cores` and at most
// a number whose buffers stay within a few tens of MiB.
std::optional<DataFault> CheckEntryData(const ReadBytes& read, const ZipRecords& records, const std::vector<std::size_t>& entries,
                                        unsigned cores);
