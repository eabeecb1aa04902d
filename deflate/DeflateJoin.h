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
