#include "deflate/DeflateJoin.h"

#include "Succeeded.h"
#include "TempFolder.h"
#include "deflate/Compress.h"
#include "os/Files.h"

#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include <zlib.h>

namespace {

// Writes a deflate stream bit by bit, least significant bit first, as deflate packs it.
class BitWriter {
public:
    void Bits(unsigned value, int count)
    {
        for (int i = 0; i < count; ++i)
            Bit((value >> i) & 1u);
    }
    // Huffman codes go most significant bit first.
    void Code(unsigned code, int length)
    {
        for (int i = length - 1; i >= 0; --i)
            Bit((code >> i) & 1u);
    }
    std::vector<unsigned char> bytes;
    int used = 8;  // bits used of the last byte

private:
    void Bit(unsigned bit)
    {
        if (used == 8) {
            bytes.push_back(0);
            used = 0;
        }
        bytes.back() |= static_cast<unsigned char>(bit << used++);
    }
};

// One final block of fixed codes holding `text`: 8 bits a byte below 144, 9 bits from 144 on.
std::vector<unsigned char> FixedBlock(const std::string& text, int& unusedBits)
{
    BitWriter out;
    out.Bits(1, 1);  // final
    out.Bits(1, 2);  // fixed codes
    for (const unsigned char c : text)
        c < 144 ? out.Code(0x30 + c, 8) : out.Code(0x190 + (c - 144), 9);
    out.Code(0, 7);  // end of block
    unusedBits = 8 - out.used;
    return out.bytes;
}

std::string Inflate(const std::vector<unsigned char>& data)
{
    z_stream z {};
    inflateInit2(&z, -MAX_WBITS);
    std::string out(1 << 16, '\0');
    z.next_in = const_cast<unsigned char*>(data.data());
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<unsigned char*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    const int status = inflate(&z, Z_FINISH);
    out.resize(z.total_out);
    inflateEnd(&z);
    return status == Z_STREAM_END ? out : "not one whole stream";
}

TEST(DeflateJoin, APieceEndingWithAnyNumberOfUnusedBitsJoinsTheNext)
{
    // Header 3 bits, end mark 7, so n high bytes (9 bits each) leave (8 - (2 + n) % 8) % 8 unused.
    for (int highBytes = 0; highBytes < 8; ++highBytes) {
        const std::string first = "journal " + std::string(static_cast<size_t>(highBytes), '\xe9');
        int unused = 0;
        std::vector<unsigned char> piece = FixedBlock(first, unused);
        SCOPED_TRACE(std::to_string(unused) + " unused bits");

        PieceChecker checker;
        PieceEnd end;
        ASSERT_TRUE(checker.Check(piece, reinterpret_cast<const unsigned char*>(first.data()), first.size(), end));
        EXPECT_EQ(end.unusedBits, unused);
        EXPECT_EQ(end.finalHeaderByte, 0u);
        EXPECT_EQ(end.finalHeaderBit, 0);

        MakeJoinable(piece, end);
        int ignored = 0;
        const std::vector<unsigned char> last = FixedBlock("till", ignored);
        piece.insert(piece.end(), last.begin(), last.end());
        EXPECT_EQ(Inflate(piece), first + "till");
    }
}

TEST(DeflateJoin, APieceThatDoesNotDecodeToItsInputIsCaught)
{
    int unused = 0;
    const std::vector<unsigned char> piece = FixedBlock("journal", unused);
    PieceChecker checker;
    PieceEnd end;
    const std::string other = "journey";
    EXPECT_FALSE(checker.Check(piece, reinterpret_cast<const unsigned char*>(other.data()), other.size(), end));
    EXPECT_FALSE(checker.Check({0xff, 0xff}, nullptr, 0, end));
}

// Memory can run out as a worker starts: a worker left without a compressor takes a large file's
// piece all the same, and fails it as out of memory rather than crash.
// The check cuts joined data where a join ends, each chunk of it looking a few bytes past its end for
// a join that begins inside it: every join is found in the chunk it begins in, and only there.
TEST(DeflateJoin, AJoinIsFoundInTheChunkItBeginsIn)
{
    using namespace std::string_literals;
    const struct {
        std::string bytes;
        size_t n, total;  // the chunk's bytes, and those that may be looked at
        std::vector<size_t> joins;
    } cases[] = {
        {"\0\0\xff\xff"s, 4, 4, {4}},
        {"ab\0\0\xff\xff"s
         "cd",
         8,
         8,
         {6}},
        {"ab\0\0\xff\xff"s
         "cd",
         3,
         8,
         {6}},  // begins inside the chunk, ends past it
        {"ab\0\0\xff\xff"s
         "cd",
         2,
         8,
         {}},  // begins at the next chunk's first byte: that chunk's
        {"ab\0\0\xff\xff"s, 3, 5, {}},  // its end lies past what may be looked at
        {"\0\0\0\xff\xff"s, 5, 5, {5}},
        {"\0\0\xff\xff\0\0\xff\xff"s, 8, 8, {4, 8}},
        {"\0\0\xff\xff\xff"s, 5, 5, {4}},
        {"\0\xff\xff"s, 3, 3, {}},
        {"\0\0\xff\0\xff\xff"s, 6, 6, {}},
        {"\xff\xff\0\0"s, 4, 4, {}},
    };
    for (const auto& c : cases) {
        const auto* data = reinterpret_cast<const unsigned char*>(c.bytes.data());
        EXPECT_EQ(FindJoins(data, c.n, c.total), c.joins) << testing::PrintToString(c.bytes) << " n " << c.n;
    }
}

TEST(DeflateJoin, APieceTakenByAWorkerWithoutACompressorFailsAsOutOfMemory)
{
    TempFolder folder;
    os::Handle file;
    ASSERT_TRUE(Succeeded(os::OpenToRead(folder.Write("big.log", std::string(1 << 16, 'x')), file)));
    WorkerTools tools(6);
    tools.compressor.reset();
    const Piece piece = DeflatePiece(file, 0, 1 << 16, tools);
    EXPECT_EQ(piece.failure, "out of memory");
    EXPECT_TRUE(piece.deflated.empty());
}

}  // namespace
