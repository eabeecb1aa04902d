#pragma once

#include "deflate/DeflateJoin.h"
#include "deflate/EntryData.h"
#include "os/Handle.h"

#include <cstddef>
#include <cstdint>
#include <libdeflate.h>
#include <memory>
#include <string>
#include <vector>

// What one worker does with one file, or with one piece of a large one.

// The libdeflate level for compression factor 1 to 9: up to 6 the fastest whose output stays no
// larger than Info-ZIP's at that factor on text and on binaries; 7 to 9 step to the smallest
// libdeflate makes. A higher factor is never larger.
int DeflateLevelFor(int factor);

struct CompressorDeleter {
    void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};
using Compressor = std::unique_ptr<libdeflate_compressor, CompressorDeleter>;

// A worker's compressor and buffers, reused from file to file. No compressor when memory ran out.
struct WorkerTools {
    explicit WorkerTools(int factor) : compressor(libdeflate_alloc_compressor(DeflateLevelFor(factor))) {}
    Compressor compressor;
    std::vector<unsigned char> input, output;
    PieceChecker checker;
};

// A file small enough to be deflated in one piece in memory, read from `file` as far as it reaches
// now, up to `size` bytes: its data, sizes and CRC, or the failure, in `result`. Stored when deflating
// would not make it smaller.
void CompressWhole(const os::Handle& file, uint64_t size, WorkerTools& tools, EntryData& result);

// A file small enough to be held in memory, stored as it is.
void ReadWhole(const os::Handle& file, uint64_t size, EntryData& result);

// One piece of a large file: its bytes from `offset` deflated, checked by decoding, made joinable.
struct Piece {
    std::string failure;
    std::vector<unsigned char> deflated;
    size_t size = 0;  // the file's bytes in it
    uint32_t crc = 0;  // of them
    bool last = false;  // the file ended within it (cut short since it was opened)
};

// Fails as out of memory where the worker has no compressor.
Piece DeflatePiece(const os::Handle& file, uint64_t offset, size_t want, WorkerTools& tools);
