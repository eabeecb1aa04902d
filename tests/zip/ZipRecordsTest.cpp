#include "zip/ZipRecords.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <utility>

namespace {

constexpr uint64_t GiB = 1ull << 30;

void Put(std::string& s, uint64_t value, int bytes)
{
    for (int k = 0; k < bytes; ++k)
        s += static_cast<char>((value >> (8 * k)) & 0xFF);
}

// A file of runs of bytes at their offsets, zeros between them: an archive of many gigabytes in memory.
class SparseFile {
public:
    void Write(uint64_t at, const std::string& bytes)
    {
        runs_[at] = bytes;
        size_ = std::max(size_, at + bytes.size());
    }
    uint64_t Size() const { return size_; }
    ReadBytes Reader() const
    {
        return [this](void* data, size_t n, uint64_t at) {
            if (at + n > size_)
                return false;
            auto* out = static_cast<char*>(data);
            std::memset(out, 0, n);
            for (const auto& [start, bytes] : runs_)
                for (size_t k = 0; k < bytes.size(); ++k)
                    if (start + k >= at && start + k < at + n)
                        out[start + k - at] = bytes[k];
            return true;
        };
    }

private:
    std::map<uint64_t, std::string> runs_;
    uint64_t size_ = 0;
};

// The Zip64 field of a stored entry's header whose sizes need one: both sizes, 64 bits each.
void PutZip64Sizes(std::string& header, bool wide, uint64_t size)
{
    if (!wide)
        return;
    Put(header, 1, 2);
    Put(header, 16, 2);
    Put(header, size, 8);
    Put(header, size, 8);
}

// A stored entry's local header; its sizes in a Zip64 field when they need one.
std::string LocalHeader(const std::string& name, uint64_t size)
{
    const bool wide = size >= 0xFFFFFFFFu;
    std::string header = "PK\3\4";
    Put(header, wide ? 45 : 20, 2);
    Put(header, 0, 2);  // flags
    Put(header, 0, 2);  // stored
    Put(header, 0, 4);  // time and date
    Put(header, 0, 4);  // CRC: the records are read, not the data
    Put(header, wide ? 0xFFFFFFFFu : size, 4);
    Put(header, wide ? 0xFFFFFFFFu : size, 4);
    Put(header, name.size(), 2);
    Put(header, wide ? 20 : 0, 2);
    header += name;
    PutZip64Sizes(header, wide, size);
    return header;
}

// The central record of another archive's entry of `size` bytes, as a merge takes it: a Zip64 field
// for its sizes where they need one.
std::string CentralRecordOf(const std::string& name, uint64_t size)
{
    const bool wide = size >= 0xFFFFFFFFu;
    std::string record = "PK\1\2";
    Put(record, 20, 2);
    Put(record, wide ? 45 : 20, 2);
    Put(record, 0, 2);
    Put(record, 0, 2);
    Put(record, 0, 4);
    Put(record, 0, 4);
    Put(record, wide ? 0xFFFFFFFFu : size, 4);
    Put(record, wide ? 0xFFFFFFFFu : size, 4);
    Put(record, name.size(), 2);
    Put(record, wide ? 20 : 0, 2);
    Put(record, 0, 2);  // comment
    Put(record, 0, 2);  // disk
    Put(record, 0, 6);  // attributes
    Put(record, 12345, 4);  // its offset in the other archive: replaced
    record += name;
    PutZip64Sizes(record, wide, size);
    return record;
}

// Entries written as a merge writes them, past 4 GiB and 65535 entries, read back as every reader reads them.
TEST(ZipRecordsTest, RecordsAMergeWritesPastZipsOldLimitsReadBack)
{
    SparseFile file;
    const uint64_t bigSize = 5 * GiB;
    const std::string bigHeader = LocalHeader("big.log", bigSize);
    file.Write(0, bigHeader);
    const uint64_t small = bigHeader.size() + bigSize;  // the second entry's local header, past 5 GiB
    const std::string smallHeader = LocalHeader("small.log", 3);
    file.Write(small, smallHeader + "abc");
    const std::string central = CentralRecordFor(CentralRecordOf("big.log", bigSize), "big.log", 0) +
                                CentralRecordFor(CentralRecordOf("small.log", 3), "renamed.log", small);
    // The local header carries the name the central record does.
    file.Write(small, LocalHeaderFor(smallHeader, "renamed.log") + "abc");
    const uint64_t centralStart = small + LocalHeaderFor(smallHeader, "renamed.log").size() + 3;
    file.Write(centralStart, central);
    const uint64_t endRecords = centralStart + central.size();
    file.Write(endRecords, EndRecordsFor(2, centralStart, central.size(), endRecords, "the till's copy", false));

    const ZipRecords records = ReadZipRecords(file.Reader(), file.Size());
    ASSERT_TRUE(records.Sound()) << records.damage << records.notZip;
    EXPECT_TRUE(records.zip64);  // the central directory starts past 4 GiB
    ASSERT_EQ(records.entries.size(), 2u);
    EXPECT_EQ(records.entries[0].size, bigSize);
    EXPECT_EQ(records.entries[0].compressedSize, bigSize);
    EXPECT_EQ(records.entries[1].name, "renamed.log");
    EXPECT_EQ(records.entries[1].localHeader, small);
    EXPECT_EQ(records.entries[1].end, centralStart);
    EXPECT_EQ(records.centralStart, centralStart);
    EXPECT_EQ(records.comment, "the till's copy");
    EXPECT_EQ(records.ExtraBytes(), "");
}

TEST(ZipRecordsTest, MoreThan65535EntriesAreReadWithOrWithoutAZip64EndRecord)
{
    constexpr uint64_t Count = 65537;
    std::string archive, central;
    for (uint64_t i = 0; i < Count; ++i) {
        const std::string name = std::to_string(i);
        central += CentralRecordFor(CentralRecordOf(name, 0), name, archive.size());
        archive += LocalHeader(name, 0);
    }
    const uint64_t centralStart = archive.size();
    archive += central;
    const std::string zip64 = EndRecordsFor(Count, centralStart, central.size(), archive.size(), "", false);
    // What some tools write: the 16-bit count wrapped, and no Zip64 end record to hold the true one.
    std::string wrapped = "PK\5\6";
    Put(wrapped, 0, 4);
    Put(wrapped, Count & 0xFFFF, 2);
    Put(wrapped, Count & 0xFFFF, 2);
    Put(wrapped, central.size(), 4);
    Put(wrapped, centralStart, 4);
    Put(wrapped, 0, 2);
    for (const auto& [ending, isZip64] : {std::pair {zip64, true}, std::pair {wrapped, false}}) {
        SCOPED_TRACE(isZip64 ? "Zip64 end record" : "wrapped count");
        const std::string whole = archive + ending;
        const ReadBytes readWhole = [&whole](void* data, size_t n, uint64_t at) {
            if (at + n > whole.size())
                return false;
            std::memcpy(data, whole.data() + at, n);
            return true;
        };
        const ZipRecords records = ReadZipRecords(WindowedReader(readWhole, whole.size()), whole.size());
        ASSERT_TRUE(records.Sound()) << records.damage << records.notZip;
        EXPECT_EQ(records.entries.size(), Count);
        EXPECT_EQ(records.zip64, isZip64);
        EXPECT_EQ(records.countWrapped, !isZip64);
    }
}

// A reader of the whole of `bytes`, through the window a check reads it with.
ReadBytes ReaderOf(const std::string& bytes)
{
    return WindowedReader(
        [&bytes](void* data, size_t n, uint64_t at) {
            if (at + n > bytes.size())
                return false;
            std::memcpy(data, bytes.data() + at, n);
            return true;
        },
        bytes.size());
}

// An archive of one empty entry whose central record keeps the DOS time `dosTime` and `dosDate`,
// and `extra` as its extra field.
std::string ArchiveWithTimes(uint16_t dosTime, uint16_t dosDate, const std::string& extra)
{
    std::string local = LocalHeader("till.log", 0);
    std::string central = CentralRecordFor(CentralRecordOf("till.log", 0), "till.log", 0);
    for (std::string* record : {&local, &central}) {
        const size_t at = record == &local ? 10 : 12;
        (*record)[at] = static_cast<char>(dosTime & 0xFF), (*record)[at + 1] = static_cast<char>(dosTime >> 8);
        (*record)[at + 2] = static_cast<char>(dosDate & 0xFF), (*record)[at + 3] = static_cast<char>(dosDate >> 8);
    }
    central[30] = static_cast<char>(extra.size());
    central += extra;
    return local + central + EndRecordsFor(1, local.size(), central.size(), local.size() + central.size(), "", false);
}

TEST(ZipRecordsTest, AnEntrysTimeIsItsExtendedTimestampsAndElseItsDosTimeInLocalTime)
{
    constexpr uint16_t Time = 23 << 11 | 2 << 5 | 5, Date = (2026 - 1980) << 9 | 3 << 5 | 14;  // 23:02:10, 14 March 2026
    std::tm local {};
    local.tm_year = 126, local.tm_mon = 2, local.tm_mday = 14, local.tm_hour = 23, local.tm_min = 2, local.tm_sec = 10;
    local.tm_isdst = -1;
    const int64_t dos = std::mktime(&local);
    std::string timestamp("\x55\x54\x05\x00\x01", 5);
    Put(timestamp, static_cast<uint64_t>(dos + 1), 4);  // the second the DOS time cannot keep
    for (const auto& [extra, expected] : {std::pair {std::string(), dos}, std::pair {timestamp, dos + 1},
                                          std::pair {std::string("\x55\x54\x01\x00\x00", 5), dos}}) {
        const std::string archive = ArchiveWithTimes(Time, Date, extra);
        const ZipRecords records = ReadZipRecords(ReaderOf(archive), archive.size());
        ASSERT_TRUE(records.Sound()) << records.damage << records.notZip;
        EXPECT_EQ(records.entries[0].Modified(), expected) << extra.size();
    }
}

TEST(ZipRecordsTest, ADirectoryLargerThanTheReaderTakesInIsLeftUnread)
{
    std::string archive, central;
    for (int i = 0; i < 300; ++i) {
        const std::string name = "till" + std::to_string(i) + ".log";
        central += CentralRecordFor(CentralRecordOf(name, 0), name, archive.size());
        archive += LocalHeader(name, 0);
    }
    archive += central + EndRecordsFor(300, archive.size(), central.size(), archive.size() + central.size(), "", false);
    for (const RecordLimits limits : {RecordLimits {299, UINT64_MAX}, RecordLimits {UINT64_MAX, central.size() - 1}}) {
        const ZipRecords records = ReadZipRecords(ReaderOf(archive), archive.size(), limits);
        EXPECT_TRUE(records.overLimit);
        EXPECT_LE(records.entries.size(), 299u);
    }
    EXPECT_FALSE(ReadZipRecords(ReaderOf(archive), archive.size(), {300, central.size()}).overLimit);
}

// A name is shown as text: nothing in it breaks the line or changes what a terminal shows after it.
TEST(ZipRecordsTest, ANameIsShownAsTextItsControlsAndStrayBytesWrittenOut)
{
    const std::pair<std::string, std::string> cases[] = {
        {"till1.log", "till1.log"},
        {"caf\xC3\xA9 \xE2\x82\xAC.log", "caf\xC3\xA9 \xE2\x82\xAC.log"},  // UTF-8 as it is
        {"till\n1.log", "till\\x0A1.log"},
        {"a\x1B[31mred\x7F", "a\\x1B[31mred\\x7F"},
        {"caf\x82.log", "caf\\x82.log"},  // a code page's byte, no part of UTF-8
        {"bill\xE2\x80\xAEgol.txt", "bill\\xE2\\x80\\xAEgol.txt"},  // turns the text's direction
        {"next\xC2\x85line", "next\\xC2\\x85line"},  // C1's next line
        {"\xC0\xAF", "\\xC0\\xAF"},  // an overlong '/'
        {"cut\xE2\x82", "cut\\xE2\\x82"},
    };
    for (const auto& [name, shown] : cases)
        EXPECT_EQ(ShownName(name), shown);
}

}  // namespace
