#include "deflate/ParallelDeflate.h"

#include "Succeeded.h"
#include "TempFolder.h"
#include "deflate/DeflateJoin.h"
#include "deflate/EntryDecoder.h"
#include "os/Files.h"
#include "source/SourceFiles.h"

#include <cstdint>
#include <functional>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>
#include <zlib.h>

namespace {

constexpr uint64_t PieceSize = ParallelDeflate::WholeFileLimit;

// A till's journal of `size` bytes: lines that differ in their numbers.
std::string Journal(size_t size)
{
    std::string text;
    for (unsigned line = 0; text.size() < size; ++line)
        text += "12:" + std::to_string(line % 60) + " table " + std::to_string(line * 7 % 31) + " soup " +
                std::to_string(line * 13 % 997) + "\n";
    text.resize(size);
    return text;
}

std::string RandomBytes(size_t size)
{
    std::mt19937 random(7);
    std::string bytes(size, '\0');
    for (char& byte : bytes)
        byte = static_cast<char>(random());
    return bytes;
}

uint32_t Crc(const std::string& bytes, size_t from = 0, size_t n = std::string::npos)
{
    const std::string part = bytes.substr(from, n);
    return static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(part.data()), static_cast<uInt>(part.size())));
}

// Deflates the one file in `folder` at `level` on four workers, as a run does, and hands its entry to `look`.
void DeflateTheFile(const TempFolder& folder, int level, const std::function<void(const EntryData&)>& look)
{
    const std::vector<SourceFile> files = CollectFiles({folder / "*.*"}, Exclusions("none.zip", {}));
    ASSERT_EQ(files.size(), 1u);
    const std::vector<const SourceFile*> entries = {&files[0]};  // held by the workers while they run
    ParallelDeflate deflate(entries, {true}, level, folder.Path().string(), {}, 4);
    const EntryData& entry = deflate.Wait(0);
    ASSERT_EQ(entry.failure, "");
    look(entry);
    deflate.Release(0);
}

// A file larger than a piece is deflated in pieces on every worker, joined in order into one stream;
// the check finds a join at the end of every piece and decodes the parts between them side by side,
// each alone, so a join it cannot find would cost the check its cores unseen.
TEST(ParallelDeflate, ALargeFilesPiecesAreJoinedWhereTheCheckCutsThemApartAgain)
{
    for (const uint64_t size : {PieceSize + 1, 2 * PieceSize, 3 * PieceSize + 12345})
        for (const int level : {1, 6}) {
            SCOPED_TRACE(std::to_string(size) + " bytes at factor " + std::to_string(level));
            TempFolder folder;
            const std::string journal = Journal(size);
            folder.Write("till.log", journal);
            DeflateTheFile(folder, level, [&](const EntryData& entry) {
                ASSERT_TRUE(entry.deflated);
                ASSERT_TRUE(entry.spool.IsOpen());
                EXPECT_EQ(entry.size, size);
                EXPECT_EQ(entry.crc, Crc(journal));
                std::vector<unsigned char> stream(entry.compressedSize);
                std::size_t read = 0;
                ASSERT_TRUE(Succeeded(os::ReadAt(entry.spool, stream.data(), stream.size(), 0, read)));
                ASSERT_EQ(read, stream.size());

                // Cut at every join, the final block's aside, each part decodes alone to its piece.
                std::vector<size_t> cuts = FindJoins(stream.data(), stream.size(), stream.size());
                ASSERT_FALSE(cuts.empty());
                EXPECT_EQ(cuts.back(), stream.size());  // the empty final block ends the stream
                cuts.pop_back();
                const size_t pieces = (size + PieceSize - 1) / PieceSize;
                ASSERT_EQ(cuts.size(), pieces);
                EntryDecoder decoder;
                size_t from = 0;
                for (size_t i = 0; i < pieces; ++i) {
                    std::vector<unsigned char> part(stream.begin() + static_cast<std::ptrdiff_t>(from),
                                                    stream.begin() + static_cast<std::ptrdiff_t>(cuts[i]));
                    part.insert(part.end(), std::begin(PartEnd), std::end(PartEnd));
                    const std::optional<Decoded> decoded = decoder.Part(part.data(), part.size());
                    ASSERT_TRUE(decoded.has_value()) << "piece " << i;
                    const size_t bytes = i + 1 < pieces ? PieceSize : size - i * PieceSize;
                    EXPECT_EQ(decoded->size, bytes);
                    EXPECT_EQ(decoded->crc, Crc(journal, i * PieceSize, bytes));
                    from = cuts[i];
                }
            });
        }
}

// Data that deflating would not make smaller goes in stored, read again from the file's own handle,
// however many pieces it was deflated in.
TEST(ParallelDeflate, ALargeFileThatDeflatingWouldNotMakeSmallerIsStored)
{
    TempFolder folder;
    folder.Write("photo.jpg", RandomBytes(PieceSize + PieceSize / 2));
    DeflateTheFile(folder, 6, [&](const EntryData& entry) {
        EXPECT_FALSE(entry.deflated);
        EXPECT_TRUE(entry.file.IsOpen());
        EXPECT_FALSE(entry.spool.IsOpen());
        EXPECT_EQ(entry.size, PieceSize + PieceSize / 2);
        EXPECT_EQ(entry.compressedSize, entry.size);
    });
}

}  // namespace
