#include "zip/MergeEntries.h"

#include "MadeArchive.h"
#include "Succeeded.h"
#include "TempFolder.h"
#include "Unzip.h"
#include "failure/Failure.h"
#include "os/Files.h"

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <utility>
#include <vector>
#include <zip.h>

namespace {

using Entries = std::map<std::string, std::string>;

// The new version of a merge: a file at `path`, made when the merge asks for it.
class NewFile : public NewVersion {
public:
    explicit NewFile(std::string path) : path_(std::move(path)) {}
    os::Error Create(std::uint32_t) override
    {
        ++made;
        return os::CreateOrEmpty(path_, file_);
    }
    const os::Handle& File() const override { return file_; }
    void Abandon() override { (void)file_.Close(); }
    void Close() { (void)file_.Close(); }
    int made = 0;

private:
    std::string path_;
    os::Handle file_;
};

// Merges the working archive at `working` into the target at `target`, the new version to `merged`.
bool Merge(const std::string& target, const std::string& working, NewFile& merged)
{
    os::Handle existing;
    os::Handle work;
    EXPECT_TRUE(Succeeded(os::OpenToRead(target, existing)));
    EXPECT_TRUE(Succeeded(os::OpenToRead(working, work)));
    const bool added = WriteMerged(
        existing, work, merged, [](const std::string& why) { throw Failure(why); }, 0666);
    merged.Close();
    return added;
}

// Entry name -> bytes, each entry read by unzip, a reader of its own, once it has tested them all.
Entries Unzip(const std::string& archive, const std::vector<std::string>& names)
{
    EXPECT_EQ(UnzipTest(archive), 0);
    Entries entries;
    for (const std::string& name : names)
        entries[name] = Unzipped(archive, name);
    return entries;
}

// Where the central directory of the archive `bytes` begins, by its end record.
size_t CentralStart(const std::string& bytes)
{
    const size_t end = bytes.rfind("PK\x05\x06");
    uint32_t offset = 0;
    std::memcpy(&offset, bytes.data() + end + 16, sizeof offset);  // little-endian, as the machines we test on
    return offset;
}

// The target keeps every entry, every byte of it and its comment; a file of the working archive
// comes in only where the target lacks its bytes, under a name that neither archive takes.
TEST(MergeEntries, AddsWhatTheTargetLacksUnderFreeNamesAndKeepsEveryByteOfTheTarget)
{
    TempFolder folder;
    const std::string lunch = "12:00 lunch\n", dinner = "12:00 lunch\n18:00 dinner\n";
    MakeArchive(folder / "target.zip", {{"till.log", lunch}, {"notes.txt", "closed on Monday\n"}}, "the day's journals");
    // The working archive holds a file named "till (2).log" of its own: the grown till.log takes the next name.
    MakeArchive(folder / "working.zip", {{"till.log", dinner},
                                         {"till (2).log", "the second till\n"},
                                         {"notes.txt", "closed on Monday\n"},
                                         {"menu.txt", "soup\n"}});
    NewFile merged(folder / "merged.zip");
    ASSERT_TRUE(Merge(folder / "target.zip", folder / "working.zip", merged));

    EXPECT_EQ(Unzip(folder / "merged.zip", {"till.log", "notes.txt", "till (2).log", "till (3).log", "menu.txt"}),
              (Entries {{"till.log", lunch},
                        {"notes.txt", "closed on Monday\n"},
                        {"till (2).log", "the second till\n"},
                        {"till (3).log", dinner},
                        {"menu.txt", "soup\n"}}));
    int error = 0;
    zip_t* archive = zip_open((folder / "merged.zip").c_str(), ZIP_RDONLY, &error);
    ASSERT_NE(archive, nullptr);
    EXPECT_EQ(zip_get_num_entries(archive, 0), 5);
    int length = 0;
    const char* comment = zip_get_archive_comment(archive, &length, ZIP_FL_ENC_RAW);
    EXPECT_EQ(std::string(comment ? comment : "", static_cast<size_t>(length)), "the day's journals");
    zip_discard(archive);

    // The target's entries and central records, byte for byte: the new entries come after them.
    const std::string before = FileBytes(folder / "target.zip"), after = FileBytes(folder / "merged.zip");
    const size_t centralStart = CentralStart(before);
    EXPECT_EQ(after.substr(0, centralStart), before.substr(0, centralStart));
    const std::string central = before.substr(centralStart, before.rfind("PK\x05\x06") - centralStart);
    EXPECT_EQ(after.substr(CentralStart(after), central.size()), central);
}

// A working archive whose every file the target holds, under its name or a variant, adds nothing:
// no new version is even made, and a re-run stores nothing twice.
TEST(MergeEntries, AWorkingArchiveTheTargetHoldsAlreadyMakesNoNewVersion)
{
    TempFolder folder;
    MakeArchive(folder / "target.zip", {{"till.log", "first"}, {"till (2).log", "grown"}, {"notes.txt", "notes"}});
    MakeArchive(folder / "working.zip", {{"till.log", "grown"}, {"notes.txt", "notes"}});
    NewFile merged(folder / "merged.zip");
    EXPECT_FALSE(Merge(folder / "target.zip", folder / "working.zip", merged));
    EXPECT_EQ(merged.made, 0);
    EXPECT_FALSE(std::filesystem::exists(folder / "merged.zip"));
}

}  // namespace
