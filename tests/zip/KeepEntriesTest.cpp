#include "zip/KeepEntries.h"

#include "MadeArchive.h"
#include "TempFolder.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>
#include <zip.h>

namespace {

using Entries = std::vector<std::pair<std::string, std::string>>;

// Reads `bytes` as a file being added would be read.
std::function<ByteReader()> Opening(const std::string& bytes)
{
    return [&bytes]() -> ByteReader {
        auto at = std::make_shared<size_t>(0);
        return [&bytes, at](void* data, size_t n) {
            const size_t count = std::min(n, bytes.size() - *at);
            std::memcpy(data, bytes.data() + *at, count);
            *at += count;
            return static_cast<int64_t>(count);
        };
    };
}

// The name a merge gives the n-th file of a name, and the name it reads back out of an entry's
// name, are each other's reverse: what it numbers it recognises, and nothing else.
TEST(KeepEntries, ANumberedNameReadsBackAsTheFileItHolds)
{
    const std::pair<const char*, const char*> entryFiles[] = {
        {"till.log", "till.log"},
        {"till (2).log", "till.log"},
        {"till (12).log", "till.log"},
        {"till (2)", "till"},
        {"till (2) (3).log", "till (2).log"},  // a file named "till (2).log" itself, numbered
        {"archive.tar (2).gz", "archive.tar.gz"},
        {"till (2).tar.gz", "till (2).tar.gz"},  // the number stands before the last extension only
        {"till ().log", "till ().log"},
        {"till (2a).log", "till (2a).log"},
        {"till (old).log", "till (old).log"},
        {"till(2).log", "till(2).log"},
        {"(2).log", "(2).log"},
        {" (2).log", ".log"},
        {".profile", ".profile"},
    };
    for (const auto& [entry, file] : entryFiles)
        EXPECT_EQ(FileNameOf(entry), file) << entry;
    for (const char* name : {"till.log", "till", "archive.tar.gz", ".log", "till (2).log", "x.", "\xe6\x97\xa5.log"})
        for (const int n : {2, 3, 10}) {
            SCOPED_TRACE(std::string(name) + " " + std::to_string(n));
            EXPECT_NE(NumberedName(name, n), name);
            EXPECT_EQ(FileNameOf(NumberedName(name, n)), name);
        }
    EXPECT_EQ(NumberedName("till.log", 2), "till (2).log");
    EXPECT_EQ(NumberedName("till", 3), "till (3)");
}

// An archive that holds a file's bytes under its name or any of its variants holds that file; the
// same size with other bytes, or the same bytes under another name, does not.
TEST(KeepEntries, AFileIsHeldWhereItsNameOrAVariantHoldsItsVeryBytes)
{
    TempFolder folder;
    const std::string first = "12:00 lunch\n", grown = "12:00 lunch\n18:00 dinner\n", other = "12:00 brunch";
    MakeArchive(folder / "a.zip",
                {{"till.log", first}, {"till (2).log", grown}, {"till (old).log", other}, {"notes.txt", first}});
    int error = 0;
    zip_t* archive = zip_open((folder / "a.zip").c_str(), ZIP_RDONLY, &error);
    ASSERT_NE(archive, nullptr);
    const EntryNames names(archive);
    const struct {
        const char* name;
        const std::string& bytes;
        const char* holder;  // none: ""
    } cases[] = {
        {"till.log", first, "till.log"},
        {"till.log", grown, "till (2).log"},
        {"till (3).log", grown, "till (2).log"},  // a variant's file is the same file
        {"till.log", std::string(12, 'x'), ""},  // the size alone holds nothing
        {"till.log", other, ""},  // nor does an entry named like a variant that is none
        {"notes.txt", first, "notes.txt"},
        {"Notes.txt", first, ""},  // names are their bytes
        {"menu.txt", first, ""},  // nor do the bytes alone
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<std::string> holder = names.Holder(c.name, c.bytes.size(), Opening(c.bytes), c.name);
        EXPECT_EQ(holder.value_or(""), c.holder);
        EXPECT_EQ(names.MayHold(c.name), std::string(c.name) != "Notes.txt" && std::string(c.name) != "menu.txt");
    }

    // A free name is one neither the archive nor the names already given take.
    std::set<std::string> taken = {"till (4).log"};
    EXPECT_EQ(names.FreeName("till.log", taken), "till (3).log");
    EXPECT_EQ(names.FreeName("till.log", taken), "till (5).log");
    EXPECT_EQ(names.FreeName("menu.txt", taken), "menu (2).txt");
    EXPECT_TRUE(taken.contains("till (3).log") && taken.contains("till (5).log"));
    zip_discard(archive);
}

// Adding never replaces an entry: a name libzip has already goes in under the next free one.
TEST(KeepEntries, AnAddedFileNeverReplacesAnEntry)
{
    TempFolder folder;
    MakeArchive(folder / "a.zip", {{"till.log", "first"}, {"till (2).log", "second"}});
    int error = 0;
    zip_t* archive = zip_open((folder / "a.zip").c_str(), 0, &error);
    ASSERT_NE(archive, nullptr);
    const EntryNames names(archive);
    std::set<std::string> taken;
    const std::string third = "third";
    std::string name = "till.log";
    EXPECT_GE(names.Add(zip_source_buffer(archive, third.data(), third.size(), 0), name, taken), 0);
    EXPECT_EQ(name, "till (3).log");
    ASSERT_EQ(zip_close(archive), 0);
    archive = zip_open((folder / "a.zip").c_str(), ZIP_RDONLY, &error);
    ASSERT_NE(archive, nullptr);
    EXPECT_EQ(zip_get_num_entries(archive, 0), 3);
    zip_stat_t st;
    ASSERT_EQ(zip_stat(archive, "till.log", 0, &st), 0);
    EXPECT_EQ(st.size, 5u);
    zip_discard(archive);
}

}  // namespace
