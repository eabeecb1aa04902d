#include "deflate/DeflateJoin.h"

#include "Succeeded.h"
#include "TempFolder.h"
#include "Unzip.h"
#include "deflate/Compress.h"
#include "deflate/EntryData.h"
#include "os/Files.h"
#include "zip/EntrySource.h"

#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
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

// Raw deflate data of `text`, made by zlib.
std::vector<unsigned char> Deflated(const std::string& text)
{
    z_stream z {};
    deflateInit2(&z, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    std::vector<unsigned char> out(deflateBound(&z, static_cast<uLong>(text.size())));
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    z.avail_in = static_cast<uInt>(text.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// Hands out one entry's data held in memory and counts what the source asks of it.
class OneEntry : public EntryDataProvider {
public:
    const EntryData& Wait(size_t) override
    {
        ++waits;
        return entry;
    }
    void Release(size_t) override { ++releases; }
    EntryData entry;
    int waits = 0, releases = 0;
};

TEST(EntrySource, WritesDeflateDataAsItIsAndFreesItOnceWritten)
{
    TempFolder folder;
    const std::string text = std::string(3000, 'l') + "12:00 lunch\n";
    OneEntry provider;
    provider.entry.deflated = true;
    provider.entry.data = Deflated(text);
    provider.entry.size = text.size();
    provider.entry.compressedSize = provider.entry.data.size();
    provider.entry.crc = crc32(0, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size()));
    int error = 0;
    zip_t* archive = zip_open((folder / "a.zip").c_str(), ZIP_CREATE, &error);
    ASSERT_NE(archive, nullptr);
    zip_source_t* source = MakeEntrySource(archive, 0, provider, 0);
    ASSERT_NE(source, nullptr);
    zip_source_keep(source);  // read once more below, after libzip is through with it
    ASSERT_EQ(zip_file_add(archive, "till.log", source, 0), 0);
    ASSERT_EQ(zip_close(archive), 0) << zip_error_strerror(zip_get_error(archive));
    EXPECT_EQ(provider.releases, 1);
    EXPECT_EQ(provider.waits, 1);

    // Another reader inflates it and checks zlib's CRC against the bytes.
    EXPECT_EQ(UnzipTest(folder / "a.zip"), 0);
    EXPECT_EQ(Unzipped(folder / "a.zip", "till.log"), text);

    ASSERT_EQ(zip_source_open(source), 0);
    char data[16] = {};
    EXPECT_EQ(zip_source_read(source, data, sizeof data), -1);  // its bytes are gone
    EXPECT_EQ(zip_error_code_zip(zip_source_error(source)), ZIP_ER_INTERNAL);
    zip_source_close(source);
    zip_source_free(source);
}

TEST(EntrySource, AStoredFileCutShortSinceItWasOpenedIsStoredAsTheShorterFile)
{
    TempFolder folder;
    const std::string logPath = folder.Write("till.log", "12:00 lunch\n");
    OneEntry provider;
    ASSERT_TRUE(Succeeded(os::OpenToRead(logPath, provider.entry.file)));
    provider.entry.size = provider.entry.compressedSize = 4096;  // its size when it was listed
    int error = 0;
    zip_t* archive = zip_open((folder / "a.zip").c_str(), ZIP_CREATE, &error);
    ASSERT_NE(archive, nullptr);
    zip_source_t* source = MakeEntrySource(archive, 0, provider, 0);
    ASSERT_NE(source, nullptr);
    ASSERT_EQ(zip_file_add(archive, "till.log", source, 0), 0);
    ASSERT_EQ(zip_close(archive), 0) << zip_error_strerror(zip_get_error(archive));

    EXPECT_EQ(UnzipTest(folder / "a.zip"), 0);  // its CRC and size
    EXPECT_EQ(Unzipped(folder / "a.zip", "till.log"), "12:00 lunch\n");
}

}  // namespace
