#pragma once

#include <cstddef>
#include <vector>

// A large file is deflated in pieces, each a complete deflate stream whose last block is marked
// final. Joining pieces into one stream takes two changes to each but the last: the final mark is
// cleared, and an empty stored block (as zlib's sync flush writes) ends the piece on a byte.

// Where a piece's final block begins and how many bits of its last byte are unused.
struct PieceEnd {
    size_t finalHeaderByte = 0;
    int finalHeaderBit = 0;  // bits are counted from the least significant
    int unusedBits = 0;  // 0 to 7
};

// Makes `deflated`, which ends as `end` says, joinable to the piece that follows it.
void MakeJoinable(std::vector<unsigned char>& deflated, const PieceEnd& end);

// Joined deflate data can be cut again where a join is, each part then decoded alone, side by side:
// a piece refers to nothing before it. A join ends in the four length bytes of an empty stored block;
// the same bytes may stand inside other data too, where a part cut there fails to decode alone.

// The offsets after each `00 00 FF FF` that begins below `n` in the `total` bytes at `data` (those
// after `n` let one that begins near its end be seen).
std::vector<size_t> FindJoins(const unsigned char* data, size_t n, size_t total);

// A final block with nothing in it (fixed codes, the end code alone): put after a part cut at a join,
// it makes the part a whole deflate stream, which ends exactly there.
inline constexpr unsigned char PartEnd[] = {0x03, 0x00};

// Decodes a piece block by block, which checks it against `piece` (its `size` bytes of input),
// and finds where it ends; false when it does not decode to them.
class PieceChecker {
public:
    PieceChecker();
    ~PieceChecker();
    PieceChecker(const PieceChecker&) = delete;
    PieceChecker& operator=(const PieceChecker&) = delete;

    bool Check(const std::vector<unsigned char>& deflated, const unsigned char* piece, size_t size, PieceEnd& end);

private:
    struct Stream;
    Stream* stream_;
    std::vector<unsigned char> decoded_;
};
