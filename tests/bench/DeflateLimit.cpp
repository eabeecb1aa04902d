// The work's own limit for the benchmark: libdeflate compressing files already in memory at the
// level a compression factor picks, then decoding them again, on a number of threads, with nothing
// read or written. Files are cut in pieces as the run cuts them (ParallelDeflate::WholeFileLimit);
// factor 0 only checksums, twice, as a stored entry is made and checked.
//
//     deflate_limit FACTOR THREADS < LIST
//
// LIST names the files, one a line.
// Prints one line: "compress S decode S" in seconds of wall time.

#include "deflate/Compress.h"
#include "deflate/ParallelDeflate.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <libdeflate.h>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr size_t PieceSize = ParallelDeflate::WholeFileLimit;

struct Work {
    const unsigned char* data = nullptr;
    size_t size = 0;
    std::vector<unsigned char> deflated;
    unsigned crc = 0;
};

std::vector<unsigned char> ReadFile(const char* path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs `each(i)` for every piece on `threads` threads taking the next piece in turn; the wall time.
template <typename Each> double OnThreads(size_t count, unsigned threads, const Each& each)
{
    std::atomic<size_t> next = 0;
    const auto start = std::chrono::steady_clock::now();
    {
        std::vector<std::jthread> workers;
        for (unsigned k = 0; k < threads; ++k)
            workers.emplace_back([&] {
                for (size_t i; (i = next++) < count;)
                    each(i);
            });
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: deflate_limit FACTOR THREADS < LIST\n");
        return 2;
    }
    const int factor = std::atoi(argv[1]);
    const unsigned threads = static_cast<unsigned>(std::max(1, std::atoi(argv[2])));
    std::vector<std::vector<unsigned char>> files;
    for (std::string path; std::getline(std::cin, path);)
        files.push_back(ReadFile(path.c_str()));
    std::vector<Work> pieces;
    for (const auto& file : files) {
        const size_t step = file.size() <= PieceSize ? std::max<size_t>(1, file.size()) : PieceSize;
        for (size_t at = 0; at < file.size(); at += step)
            pieces.push_back({file.data() + at, std::min(step, file.size() - at), {}, 0});
    }
    const double compress = OnThreads(pieces.size(), threads, [&](size_t i) {
        thread_local libdeflate_compressor* compressor =
            factor > 0 ? libdeflate_alloc_compressor(DeflateLevelFor(factor)) : nullptr;
        Work& piece = pieces[i];
        piece.crc = libdeflate_crc32(0, piece.data, piece.size);
        if (!compressor)
            return;
        piece.deflated.resize(libdeflate_deflate_compress_bound(compressor, piece.size));
        piece.deflated.resize(
            libdeflate_deflate_compress(compressor, piece.data, piece.size, piece.deflated.data(), piece.deflated.size()));
    });
    std::atomic<size_t> wrong = 0;
    const double decode = OnThreads(pieces.size(), threads, [&](size_t i) {
        thread_local libdeflate_decompressor* decompressor = libdeflate_alloc_decompressor();
        thread_local std::vector<unsigned char> out;
        const Work& piece = pieces[i];
        const unsigned char* decoded = piece.data;
        if (factor > 0) {
            out.resize(piece.size);
            size_t made = 0;
            if (libdeflate_deflate_decompress(decompressor, piece.deflated.data(), piece.deflated.size(), out.data(), out.size(),
                                              &made) != LIBDEFLATE_SUCCESS ||
                made != piece.size)
                ++wrong;
            decoded = out.data();
        }
        if (libdeflate_crc32(0, decoded, piece.size) != piece.crc)
            ++wrong;
    });
    if (wrong > 0) {
        std::fprintf(stderr, "deflate_limit: %zu pieces did not decode to themselves\n", wrong.load());
        return 1;
    }
    std::printf("compress %.4f decode %.4f\n", compress, decode);
    return 0;
}
