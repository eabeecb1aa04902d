#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// An archive's entry read back as it lies there, stored or deflated: the size and CRC of what it
// decodes to, which the archive's directory must name.

// Reads up to `most` bytes of the entry's data into `into`: how many, 0 at its end, negative when
// reading failed.
using ReadChunk = std::function<std::int64_t(unsigned char* into, std::size_t most)>;

struct Decoded {
    bool readFailed = false;  // the reader knows why
    std::string damage;  // why the data does not decode, or ""
    std::uint64_t size = 0;  // of the decoded data
    std::uint32_t crc = 0;  // of it
};

// One reader's buffers and decoders, reused from entry to entry. Raises std::bad_alloc when the
// decoders cannot be made.
class EntryDecoder {
public:
    EntryDecoder();
    ~EntryDecoder();
    EntryDecoder(const EntryDecoder&) = delete;
    EntryDecoder& operator=(const EntryDecoder&) = delete;

    Decoded Stored(const ReadChunk& read);
    // Deflate data of `compressedSize` bytes that should decode to `size` bytes.
    Decoded Deflated(const ReadChunk& read, std::uint64_t size, std::uint64_t compressedSize);

    // The same for data already in memory, `n` bytes at `data`. Deflate data is decoded whole with
    // libdeflate, for an entry small enough to be held decoded (InMemory).
    static Decoded StoredBytes(const unsigned char* data, std::size_t n);
    static bool InMemory(std::uint64_t size, std::uint64_t compressedSize);
    Decoded DeflatedBytes(const unsigned char* data, std::size_t n, std::uint64_t size);

    // A part of joined deflate data cut at joins (deflate/DeflateJoin.h), decoded alone: `n` bytes,
    // PartEnd among them unless it is the entry's last part. Nothing when it does not decode alone
    // to at most a few MiB, ending exactly at its end: then the entry is decoded in one stream.
    std::optional<Decoded> Part(const unsigned char* data, std::size_t n);

private:
    Decoded Whole(const ReadChunk& read, std::uint64_t size, std::uint64_t compressedSize);
    Decoded Streamed(const ReadChunk& read);

    struct Decoders;
    std::unique_ptr<Decoders> decoders_;
    std::vector<unsigned char> buffer_, decoded_;
};
