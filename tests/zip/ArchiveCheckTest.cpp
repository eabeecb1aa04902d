#include "zip/ArchiveCheck.h"

#include "FailureOf.h"
#include "MadeArchive.h"
#include "Succeeded.h"
#include "TempFolder.h"
#include "deflate/Compress.h"
#include "failure/Failure.h"
#include "os/Files.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <utility>
#include <vector>
#include <zip.h>
#include <zlib.h>

namespace {

// The check of the archive at `path`, as a run makes it: raises the damage found.
std::map<std::string, uint64_t> VerifyArchive(const std::string& path)
{
    os::Handle file;
    (void)os::OpenToRead(path, file);  // the check names what is wrong with an archive it cannot open
    std::map<std::string, uint64_t> sizes;
    if (const std::string damage = CheckArchive(file, path, sizes); !damage.empty())
        throw Failure(damage);
    return sizes;
}

// Text that deflates but is no run of one byte: large entries stream, small ones decode whole.
std::string LogLike(size_t size, unsigned seed)
{
    std::mt19937 random(seed);
    std::string text;
    while (text.size() < size)
        text += "12:00:" + std::to_string(random() % 60) + " till " + std::to_string(random() % 1000) + " paid\n";
    text.resize(size);
    return text;
}

void MakeArchive(const std::string& path, const std::string& name, const std::string& data, zip_int32_t method)
{
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    ASSERT_NE(archive, nullptr);
    const zip_int64_t index = zip_file_add(archive, name.c_str(), zip_source_buffer(archive, data.data(), data.size(), 0), 0);
    ASSERT_EQ(zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), method, 0), 0);
    ASSERT_EQ(zip_close(archive), 0);
}

// The check streams a large entry through 1 MiB of compressed input and 1 MiB of decoded output at a time.
constexpr size_t Chunk = 1u << 20;

std::string LittleEndian(uint64_t value, int bytes)
{
    std::string out;
    for (int i = 0; i < bytes; ++i)
        out += static_cast<char>(value >> (8 * i) & 0xFF);
    return out;
}

// `zeros` zero bytes deflated and flushed to a byte boundary, the block not the last.
std::string DeflatedZeros(size_t zeros)
{
    z_stream z {};
    EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
    std::string in(zeros, '\0'), out(deflateBound(&z, zeros) + 16, '\0');
    z.next_in = reinterpret_cast<Bytef*>(in.data());
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&z, Z_FULL_FLUSH), Z_OK);
    out.resize(out.size() - z.avail_out);
    deflateEnd(&z);
    return out;
}

// `data` in deflate's stored blocks, the last one final.
std::string StoredBlocks(const std::string& data)
{
    std::string out;
    for (size_t at = 0; at < data.size(); at += 0xFFFF) {
        const size_t length = std::min<size_t>(0xFFFF, data.size() - at);
        out += static_cast<char>(at + length == data.size() ? 1 : 0);
        out += LittleEndian(length, 2) + LittleEndian(~length & 0xFFFF, 2) + data.substr(at, length);
    }
    return out;
}

// A deflate stream of some zeros, then `data` stored, where the zeros are just enough that the first
// 1 MiB of the stream decodes to exactly 1 MiB: the input runs out as the output buffer fills. Returns
// the stream and puts what it decodes to in `decoded`.
std::string DeflateEndingChunkWithBuffer(const std::string& data, std::string& decoded)
{
    const std::string stored = StoredBlocks(data);
    auto storedBytesIn = [&](size_t length) {  // data bytes among the first `length` bytes of `stored`
        const size_t whole = length / (0xFFFF + 5), rest = length % (0xFFFF + 5);
        return whole * 0xFFFF + (rest > 5 ? rest - 5 : 0);
    };
    for (size_t zeros = 0; zeros < 4096; ++zeros) {
        const std::string head = DeflatedZeros(zeros);
        if (zeros + storedBytesIn(Chunk - head.size()) == Chunk) {
            decoded = std::string(zeros, '\0') + data;
            return head + stored;
        }
    }
    ADD_FAILURE() << "no stream ends its first chunk as the output fills";
    return "";
}

// An archive of one deflated entry made from `deflated` as it is, as another tool may make it.
std::string ArchiveOfDeflated(const std::string& name, const std::string& deflated, const std::string& decoded)
{
    const uint32_t crc =
        static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(decoded.data()), static_cast<uInt>(decoded.size())));
    const std::string fields = LittleEndian(8, 2) + LittleEndian(0, 4) + LittleEndian(crc, 4) + LittleEndian(deflated.size(), 4) +
                               LittleEndian(decoded.size(), 4) + LittleEndian(name.size(), 2) + LittleEndian(0, 2);
    const std::string local = "PK\3\4" + LittleEndian(20, 2) + LittleEndian(0, 2) + fields + name;
    const std::string central = "PK\1\2" + LittleEndian(20, 2) + LittleEndian(20, 2) + LittleEndian(0, 2) + fields +
                                LittleEndian(0, 2) + LittleEndian(0, 2) + LittleEndian(0, 2) + LittleEndian(0, 4) +
                                LittleEndian(0, 4) + name;
    return local + deflated + central + "PK\5\6" + LittleEndian(0, 4) + LittleEndian(1, 2) + LittleEndian(1, 2) +
           LittleEndian(central.size(), 4) + LittleEndian(local.size() + deflated.size(), 4) + LittleEndian(0, 2);
}

// Every way an entry is checked finds one changed byte in the middle of its data, and passes it unchanged.
TEST(ArchiveCheckTest, AChangedByteInAnEntrysDataIsFoundHoweverItIsRead)
{
    struct Case {
        const char* what;
        size_t size;
        zip_int32_t method;
    };
    for (const Case& c : {Case {"stored", 300000, ZIP_CM_STORE}, Case {"decoded whole", 300000, ZIP_CM_DEFLATE},
                          Case {"stored, in chunks", 9u << 20, ZIP_CM_STORE}, Case {"streamed", 9u << 20, ZIP_CM_DEFLATE}}) {
        SCOPED_TRACE(c.what);
        TempFolder folder;
        const std::string path = folder / "Day.zip";
        MakeArchive(path, "till.log", LogLike(c.size, 7), c.method);
        EXPECT_EQ(VerifyArchive(path), (std::map<std::string, uint64_t> {{"till.log", c.size}}));

        std::string bytes = FileBytes(path);
        bytes[bytes.size() / 2] ^= 0x10;
        folder.Write("Day.zip", bytes);
        EXPECT_TRUE(
            FailureOf([&] { VerifyArchive(path); }).starts_with("The entry till.log of the archive " + path + " is damaged: "));
    }
}

// zlib says Z_BUF_ERROR when a call can make no progress; with input still to come that is no damage.
TEST(ArchiveCheckTest, AStreamedEntryWhoseInputRunsOutAsTheOutputFillsIsSound)
{
    std::string decoded;
    const std::string deflated = DeflateEndingChunkWithBuffer(LogLike(5 * Chunk, 3), decoded);
    TempFolder folder;
    const std::string path = folder.Write("Day.zip", ArchiveOfDeflated("till.log", deflated, decoded));
    EXPECT_EQ(FailureOf([&] { VerifyArchive(path); }), "");

    std::string cut = deflated.substr(0, deflated.size() - 1);  // and a stream cut short there is still found
    folder.Write("Day.zip", ArchiveOfDeflated("till.log", cut, decoded));
    EXPECT_TRUE(FailureOf([&] { VerifyArchive(path); }).starts_with("The entry till.log of the archive " + path));
}

// `data` deflated as the run deflates a large file: in pieces, each made joinable, the last followed
// by a final empty block.
std::string JoinedPieces(TempFolder& folder, const std::string& data)
{
    constexpr size_t PieceSize = 1u << 20;
    os::Handle file;
    EXPECT_TRUE(Succeeded(os::OpenToRead(folder.Write("source.dat", data), file)));
    WorkerTools tools(6);
    std::string joined;
    for (size_t at = 0; at < data.size(); at += PieceSize) {
        const Piece piece = DeflatePiece(file, at, std::min(PieceSize, data.size() - at), tools);
        EXPECT_EQ(piece.failure, "");
        joined.append(piece.deflated.begin(), piece.deflated.end());
    }
    return joined + std::string("\x01\x00\x00\xFF\xFF", 5);
}

// A large entry joined of pieces is cut at the joins and its parts decoded alone. Bytes that only
// look like a join (stored data holding them) make parts that do not decode alone: the entry is
// decoded in one stream, sound all the same. A changed byte is found either way.
TEST(ArchiveCheckTest, AnEntryJoinedOfPiecesIsCheckedInPartsAndBytesLikeAJoinAreNoDamage)
{
    std::mt19937 random(11);
    std::string noise(3u << 20, '\0');
    for (char& c : noise)
        c = static_cast<char>(random());
    for (size_t at = 1000; at + 4 < noise.size(); at += 40000)
        noise.replace(at, 4, std::string("\x00\x00\xFF\xFF", 4));
    struct Case {
        const char* what;
        std::string data;
    };
    for (const Case& c : {Case {"text", LogLike(5u << 20, 5)}, Case {"bytes like a join", noise}}) {
        SCOPED_TRACE(c.what);
        TempFolder folder;
        const std::string deflated = JoinedPieces(folder, c.data);
        const std::string path = folder.Write("Day.zip", ArchiveOfDeflated("till.log", deflated, c.data));
        EXPECT_EQ(FailureOf([&] { VerifyArchive(path); }), "");

        std::string changed = deflated;
        changed[changed.size() / 2 + 7] ^= 0x04;
        folder.Write("Day.zip", ArchiveOfDeflated("till.log", changed, c.data));
        EXPECT_TRUE(
            FailureOf([&] { VerifyArchive(path); }).starts_with("The entry till.log of the archive " + path + " is damaged: "));
    }
}

// The bytes of an archive of `entries` (name, data), each deflated.
std::string ArchiveBytes(TempFolder& folder, const std::vector<std::pair<std::string, std::string>>& entries)
{
    const std::string path = folder / "made.zip";
    ::MakeArchive(path, entries);  // not the one-entry maker of this file
    return FileBytes(path);
}

// Archives checked side by side have the verdicts, and leave the budget as spent, that they would
// one after another, though the walk runs on past a layer whose damage ends its archive's check
// (the seam holds that layer's judging back until many after it are judged): what it spent past
// there is given back, so that the next archives' walks, and the bound that ends one of them, are
// those of a check in order.
TEST(ArchiveCheckTest, ArchivesCheckedSideBySideHaveTheVerdictsOfAChecksInOrder)
{
    TempFolder folder;
    const std::string journal = ArchiveBytes(folder, {{"till.log", LogLike(20000, 1)}});
    std::string damaged = journal;
    damaged[damaged.size() / 3] ^= 0x20;  // in the journal's data: its records are sound
    std::vector<std::pair<std::string, std::string>> days = {{"Day_00.zip", damaged}};
    for (int d = 1; d < 40; ++d)
        days.emplace_back("Day_" + std::to_string(d) + ".zip", journal);
    std::vector<std::string> paths = {folder.Write("A.zip", ArchiveBytes(folder, days))};
    days.resize(10);
    days[0].second = journal;
    for (const char* name : {"B.zip", "C.zip", "D.zip", "E.zip", "F.zip"})
        paths.push_back(folder.Write(name, ArchiveBytes(folder, days)));

    // In order, A's check ends at its first day (2 archives opened); B, C and D open 11 each; E
    // opens 5 of its own before the bound ends the check.
    WalkLimits limits;
    limits.archives = 2 + 3 * 11 + 5;
    struct Result {
        std::vector<std::pair<Verdict, std::string>> verdicts;
        WalkBudget::Spent spent;
        std::string exceeded;
    };
    const auto check = [&](unsigned cores, const ArchiveChecks::Judging& seam) {
        Result result;
        WalkBudget budget(limits);
        std::vector<os::Handle> files;
        {
            ArchiveChecks checks(budget, cores, seam);
            for (size_t k = 0; k < paths.size() && !budget.Over(); ++k) {
                auto file = std::make_shared<os::Handle>();
                EXPECT_TRUE(Succeeded(os::OpenToRead(paths[k], *file)));
                checks.Check(file, "archive " + std::to_string(k), [&result](const ArchiveVerdict& verdict) {
                    result.verdicts.emplace_back(verdict.verdict, verdict.reason);
                });
            }
            checks.Finish();
        }
        result.spent = budget.SpentNow();
        result.exceeded = budget.Exceeded();
        return result;
    };
    const Result inOrder = check(1, {});
    ASSERT_EQ(inOrder.verdicts.size(), 5u);
    EXPECT_EQ(inOrder.verdicts[0].first, Verdict::Damaged);
    EXPECT_TRUE(inOrder.verdicts[0].second.starts_with("The entry till.log of the archive archive 0 > Day_00.zip is damaged"))
        << inOrder.verdicts[0].second;
    for (size_t k = 1; k < 4; ++k)
        EXPECT_EQ(inOrder.verdicts[k].first, Verdict::Ok) << k;
    EXPECT_EQ(inOrder.verdicts[4].first, Verdict::Stopped);
    EXPECT_EQ(inOrder.exceeded, "40 archives opened, the most one walk opens");

    std::mutex mutex;
    std::condition_variable judging;
    size_t judgedAfter = 0;  // days of A judged while its first is held back
    const Result sideBySide = check(4, [&](const std::string& shown) {
        std::unique_lock lock(mutex);
        if (shown == "archive 0 > Day_00.zip") {
            judging.wait(lock, [&] { return judgedAfter >= 20; });
        } else if (shown.starts_with("archive 0 > ")) {
            ++judgedAfter;
            judging.notify_all();
        }
    });
    EXPECT_GE(judgedAfter, 20u);
    EXPECT_EQ(sideBySide.verdicts, inOrder.verdicts);
    EXPECT_EQ(sideBySide.exceeded, inOrder.exceeded);
    EXPECT_TRUE(std::equal(std::begin(sideBySide.spent.of), std::end(sideBySide.spent.of), std::begin(inOrder.spent.of)));
}

}  // namespace
