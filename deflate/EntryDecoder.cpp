#include "deflate/EntryDecoder.h"

#include <algorithm>
#include <libdeflate.h>
#include <new>
#include <zlib.h>

namespace {

// Entries up to this size are decoded whole in memory with libdeflate; larger ones, or ones whose
// data is far larger than deflate ever makes it, stream through zlib with bounded memory.
constexpr std::uint64_t WholeEntryLimit = 4u << 20;
constexpr std::size_t StreamBuffer = 1u << 20;
// Entries up to this size are decoded whole from memory; a part of a larger one decodes to at most
// the part limit (the run joins pieces of 1 MiB, earlier versions of 2 MiB).
constexpr std::uint64_t InMemoryLimit = 1u << 20;
constexpr std::size_t FirstPartRoom = 1u << 20;
constexpr std::size_t PartLimit = 4u << 20;

Decoded Damaged(const char* why)
{
    Decoded result;
    result.damage = why;
    return result;
}

// Whether an entry of `size` decoded bytes, up to `limit`, is decoded whole: only where its data is
// no larger than deflate ever makes that much.
bool FitsWhole(std::uint64_t size, std::uint64_t compressedSize, std::uint64_t limit)
{
    return size <= limit && compressedSize <= libdeflate_deflate_compress_bound(nullptr, size);
}

Decoded ReadFailed()
{
    Decoded result;
    result.readFailed = true;
    return result;
}

}  // namespace

struct EntryDecoder::Decoders {
    struct DecompressorDeleter {
        void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
    };
    std::unique_ptr<libdeflate_decompressor, DecompressorDeleter> whole {libdeflate_alloc_decompressor()};
    z_stream streamed {};
    bool streaming = inflateInit2(&streamed, -MAX_WBITS) == Z_OK;

    ~Decoders()
    {
        if (streaming)
            inflateEnd(&streamed);
    }
};

EntryDecoder::EntryDecoder() : decoders_(std::make_unique<Decoders>())
{
    if (!decoders_->whole || !decoders_->streaming)
        throw std::bad_alloc();
}

EntryDecoder::~EntryDecoder() = default;

Decoded EntryDecoder::Stored(const ReadChunk& read)
{
    buffer_.resize(StreamBuffer);
    Decoded result;
    std::int64_t n;
    while ((n = read(buffer_.data(), buffer_.size())) > 0) {
        result.crc = libdeflate_crc32(result.crc, buffer_.data(), static_cast<std::size_t>(n));
        result.size += static_cast<std::uint64_t>(n);
    }
    return n < 0 ? ReadFailed() : result;
}

Decoded EntryDecoder::Deflated(const ReadChunk& read, std::uint64_t size, std::uint64_t compressedSize)
{
    if (FitsWhole(size, compressedSize, WholeEntryLimit))
        return Whole(read, size, compressedSize);
    return Streamed(read);
}

Decoded EntryDecoder::Whole(const ReadChunk& read, std::uint64_t size, std::uint64_t compressedSize)
{
    buffer_.resize(compressedSize);
    const std::int64_t n = read(buffer_.data(), buffer_.size());
    if (n < 0)
        return ReadFailed();
    if (static_cast<std::uint64_t>(n) != compressedSize)
        return Damaged("its data is cut short");
    return DeflatedBytes(buffer_.data(), buffer_.size(), size);
}

Decoded EntryDecoder::StoredBytes(const unsigned char* data, std::size_t n)
{
    Decoded result;
    result.size = n;
    result.crc = libdeflate_crc32(0, data, n);
    return result;
}

bool EntryDecoder::InMemory(std::uint64_t size, std::uint64_t compressedSize)
{
    return FitsWhole(size, compressedSize, InMemoryLimit);
}

Decoded EntryDecoder::DeflatedBytes(const unsigned char* data, std::size_t n, std::uint64_t size)
{
    decoded_.resize(size);
    std::size_t in = 0, out = 0;
    if (libdeflate_deflate_decompress_ex(decoders_->whole.get(), data, n, decoded_.data(), decoded_.size(), &in, &out) !=
            LIBDEFLATE_SUCCESS ||
        in != n)
        return Damaged("its compressed data is invalid");
    Decoded result;
    result.size = out;
    result.crc = libdeflate_crc32(0, decoded_.data(), out);
    return result;
}

std::optional<Decoded> EntryDecoder::Part(const unsigned char* data, std::size_t n)
{
    decoded_.resize(std::max(decoded_.size(), FirstPartRoom));
    for (;;) {
        std::size_t in = 0, out = 0;
        const libdeflate_result status =
            libdeflate_deflate_decompress_ex(decoders_->whole.get(), data, n, decoded_.data(), decoded_.size(), &in, &out);
        if (status == LIBDEFLATE_INSUFFICIENT_SPACE && decoded_.size() < PartLimit) {
            decoded_.resize(decoded_.size() * 2);
            continue;
        }
        if (status != LIBDEFLATE_SUCCESS || in != n)
            return std::nullopt;
        Decoded result;
        result.size = out;
        result.crc = libdeflate_crc32(0, decoded_.data(), out);
        return result;
    }
}

Decoded EntryDecoder::Streamed(const ReadChunk& read)
{
    buffer_.resize(StreamBuffer);
    decoded_.resize(StreamBuffer);
    z_stream& z = decoders_->streamed;
    if (inflateReset(&z) != Z_OK)
        return Damaged("its compressed data is invalid");
    z.avail_in = 0;  // none left from the entry before, which may have ended in a failure
    Decoded result;
    int status = Z_OK;
    while (status != Z_STREAM_END) {
        if (z.avail_in == 0) {
            const std::int64_t n = read(buffer_.data(), buffer_.size());
            if (n < 0)
                return ReadFailed();
            if (n == 0)
                return Damaged("its data is cut short");
            z.next_in = buffer_.data();
            z.avail_in = static_cast<uInt>(n);
        }
        z.next_out = decoded_.data();
        z.avail_out = static_cast<uInt>(decoded_.size());
        status = inflate(&z, Z_NO_FLUSH);
        // Z_BUF_ERROR is no progress for want of input, as when a chunk ran out just as the output
        // filled: the next chunk goes on. With input left and room to write it would be damage.
        if (status != Z_OK && status != Z_STREAM_END && (status != Z_BUF_ERROR || z.avail_in != 0))
            return Damaged("its compressed data is invalid");
        const std::size_t made = decoded_.size() - z.avail_out;
        result.crc = libdeflate_crc32(result.crc, decoded_.data(), made);
        result.size += made;  // not zlib's total_out, which has 32 bits where a long has (Windows)
    }
    if (z.avail_in != 0 || read(buffer_.data(), 1) != 0)
        return Damaged("data follows the end of its compressed data");
    return result;
}
