#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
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

private:
    Decoded Whole(const ReadChunk& read, std::uint64_t size, std::uint64_t compressedSize);
    Decoded Streamed(const ReadChunk& read);

    struct Decoders;
    std::unique_ptr<Decoders> decoders_;
    std::vector<unsigned char> buffer_, decoded_;
};
