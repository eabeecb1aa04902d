#include "deflate/DeflateJoin.h"

#include <algorithm>
#include <cstring>
#include <zlib.h>

void MakeJoinable(std::vector<unsigned char>& deflated, const PieceEnd& end)
{
    deflated[end.finalHeaderByte] &= static_cast<unsigned char>(~(1u << end.finalHeaderBit));
    if (end.unusedBits)
        deflated.back() &= static_cast<unsigned char>((1u << (8 - end.unusedBits)) - 1);
    if (end.unusedBits < 3)
        deflated.push_back(0);  // room for the stored block's three header bits
    deflated.insert(deflated.end(), {0x00, 0x00, 0xFF, 0xFF});  // length 0 and its complement
}

std::vector<size_t> FindJoins(const unsigned char* data, size_t n, size_t total)
{
    // 0xFF is rare in deflate data: each is found by memchr, then the bytes around it looked at.
    std::vector<size_t> joins;
    const size_t end = std::min(total, n + 3);
    for (size_t at = 2; at + 1 < end;) {
        const void* found = std::memchr(data + at, 0xFF, end - 1 - at);
        if (!found)
            break;
        at = static_cast<size_t>(static_cast<const unsigned char*>(found) - data);
        if (data[at + 1] == 0xFF && data[at - 1] == 0x00 && data[at - 2] == 0x00 && at - 2 < n)
            joins.push_back(at + 2);
        ++at;
    }
    return joins;
}

struct PieceChecker::Stream {
    z_stream z {};
    bool ready = inflateInit2(&z, -MAX_WBITS) == Z_OK;
};

PieceChecker::PieceChecker() : stream_(new Stream) {}

PieceChecker::~PieceChecker()
{
    if (stream_->ready)
        inflateEnd(&stream_->z);
    delete stream_;
}

// zlib's inflate with Z_BLOCK stops at every block end and says there where the next header starts.
// The piece is decoded a window at a time, each compared as it comes: a worker holds no second copy.
bool PieceChecker::Check(const std::vector<unsigned char>& deflated, const unsigned char* piece, size_t size, PieceEnd& end)
{
    constexpr size_t Window = 64u << 10;
    z_stream& z = stream_->z;
    if (!stream_->ready || inflateReset(&z) != Z_OK)
        return false;
    decoded_.resize(Window);
    z.next_in = const_cast<unsigned char*>(deflated.data());
    z.avail_in = static_cast<uInt>(deflated.size());
    end = {};
    size_t compared = 0;
    for (int status = Z_OK; status != Z_STREAM_END;) {
        z.next_out = decoded_.data();
        z.avail_out = static_cast<uInt>(decoded_.size());
        status = inflate(&z, Z_BLOCK);
        if (status != Z_OK && status != Z_STREAM_END)
            return false;
        const size_t made = decoded_.size() - z.avail_out;
        if (made > size - compared || std::memcmp(decoded_.data(), piece + compared, made) != 0)
            return false;
        compared += made;
        const int type = z.data_type;
        if (status != Z_OK || !(type & 128))
            continue;
        // At the end of a block: of the final one (64), or else where the next header starts.
        const size_t consumed = deflated.size() - z.avail_in;
        end.unusedBits = type & 7;
        if (!(type & 64)) {
            end.finalHeaderByte = end.unusedBits ? consumed - 1 : consumed;
            end.finalHeaderBit = end.unusedBits ? 8 - end.unusedBits : 0;
        }
    }
    return z.avail_in == 0 && compared == size;
}
