#include "deflate/Compress.h"

#include "os/Error.h"
#include "os/Files.h"

#include <algorithm>

int DeflateLevelFor(int factor)
{
    // libdeflate is tighter than Info-ZIP level for level: measured on logs and on executables,
    // its 5 beats Info-ZIP's 6 at a fraction of the time. The top factors step to its slower
    // searches: 9 (lazy matching over longer chains), then 10 and 12 (near-optimal parsing), whose
    // archive is smaller than 7-Zip's at its tightest Zip setting, in less than half its time.
    static constexpr int Levels[] = {0, 1, 2, 3, 4, 5, 5, 9, 10, 12};
    return Levels[std::clamp(factor, 1, 9)];
}

namespace {

// Reads a file of at most `size` bytes into `into`, as far as it reaches now (a file cut short since
// it was opened: what is left). False, with the failure in `result`, when it cannot be read.
bool ReadInput(const os::Handle& file, uint64_t size, std::vector<unsigned char>& into, EntryData& result)
{
    into.resize(static_cast<size_t>(size));
    size_t got = 0;
    if (const os::Error err = os::ReadAt(file, into.data(), into.size(), 0, got)) {
        into.clear();
        result.failure = err.Text();
        return false;
    }
    into.resize(got);
    return true;
}

}  // namespace

// A file small enough to be deflated in one piece in memory.
void CompressWhole(const os::Handle& file, uint64_t size, WorkerTools& tools, EntryData& result)
{
    if (!ReadInput(file, size, tools.input, result))
        return;
    const std::vector<unsigned char>& input = tools.input;
    const size_t n = input.size();
    result.size = n;
    result.crc = libdeflate_crc32(0, input.data(), n);
    tools.output.resize(libdeflate_deflate_compress_bound(tools.compressor.get(), n));
    result.compressedSize =
        libdeflate_deflate_compress(tools.compressor.get(), input.data(), n, tools.output.data(), tools.output.size());
    // Deflating would not make it smaller (random or already packed data): it is stored.
    result.deflated = result.compressedSize < result.size;
    const unsigned char* data = result.deflated ? tools.output.data() : input.data();
    result.compressedSize = result.deflated ? result.compressedSize : result.size;
    result.data.assign(data, data + result.compressedSize);
}

// A file small enough to be held in memory, stored as it is: read straight into the entry's data,
// whose buffer may be one kept from an earlier entry.
void ReadWhole(const os::Handle& file, uint64_t size, EntryData& result)
{
    if (ReadInput(file, size, result.data, result))
        result.size = result.compressedSize = result.data.size();
}

Piece DeflatePiece(const os::Handle& file, uint64_t offset, size_t want, WorkerTools& tools)
{
    Piece piece;
    // Any worker takes a large file's pieces, one whose compressor could not be made too.
    if (!tools.compressor) {
        piece.failure = "out of memory";
        return piece;
    }
    tools.input.resize(want);
    size_t got = 0;
    if (const os::Error err = os::ReadAt(file, tools.input.data(), want, offset, got)) {
        piece.failure = err.Text();
        return piece;
    }
    piece.size = got;
    piece.last = piece.size < want;
    if (piece.size == 0)
        return piece;
    const unsigned char* input = tools.input.data();
    piece.crc = libdeflate_crc32(0, input, piece.size);
    // Made in the worker's buffer, kept in one of its own size: pieces wait for their turn.
    std::vector<unsigned char>& output = tools.output;
    output.resize(libdeflate_deflate_compress_bound(tools.compressor.get(), piece.size));
    const size_t made = libdeflate_deflate_compress(tools.compressor.get(), input, piece.size, output.data(), output.size());
    piece.deflated.reserve(made + 6);  // and the join's bytes
    piece.deflated.assign(output.data(), output.data() + made);
    PieceEnd end;
    if (!tools.checker.Check(piece.deflated, input, piece.size, end)) {
        piece.failure = "its compressed data did not decode to it again";
        return piece;
    }
    MakeJoinable(piece.deflated, end);
    return piece;
}
