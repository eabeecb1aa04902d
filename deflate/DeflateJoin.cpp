#include "deflate/DeflateJoin.h"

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
bool PieceChecker::Check(const std::vector<unsigned char>& deflated, const unsigned char* piece, size_t size, PieceEnd& end)
{
    z_stream& z = stream_->z;
    if (!stream_->ready || inflateReset(&z) != Z_OK)
        return false;
    decoded_.resize(size + 1);
    z.next_in = const_cast<unsigned char*>(deflated.data());
    z.avail_in = static_cast<uInt>(deflated.size());
    z.next_out = decoded_.data();
    z.avail_out = static_cast<uInt>(decoded_.size());
    end = {};
    for (int status = Z_OK; status != Z_STREAM_END;) {
        status = inflate(&z, Z_BLOCK);
        if (status != Z_OK && status != Z_STREAM_END)
            return false;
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
    return z.avail_in == 0 && z.total_out == size && std::memcmp(decoded_.data(), piece, size) == 0;
}
