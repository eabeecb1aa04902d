#include "store/StoreArchive.h"

#include "FailureOf.h"
#include "MadeArchive.h"
#include "Succeeded.h"
#include "SystemSetup.h"
#include "TempFolder.h"
#include "Unzip.h"
#include "failure/Failure.h"
#include "os/Error.h"
#include "os/Files.h"

#include <cerrno>
#include <cstdint>
#include <gtest/gtest.h>
#include <map>
#include <zip.h>

namespace fs = std::filesystem;

namespace {

using Entries = std::map<std::string, std::string>;

// Entry name -> contents, checked first by unzip, a reader of its own.
Entries Read(const std::string& archive)
{
    if (UnzipTest(archive) != 0)
        return {{"damaged", ""}};
    Entries entries;
    int error = 0;
    zip_t* zip = zip_open(archive.c_str(), ZIP_RDONLY, &error);
    for (zip_int64_t i = 0; zip && i < zip_get_num_entries(zip, 0); ++i) {
        zip_stat_t st;
        zip_stat_index(zip, i, 0, &st);
        std::string data(st.size, '\0');
        zip_file_t* file = zip_fopen_index(zip, i, 0);
        zip_fread(file, data.data(), data.size());
        zip_fclose(file);
        entries[st.name] = data;
    }
    if (zip)
        zip_discard(zip);
    return entries;
}

class StoreArchiveTest : public testing::Test {
protected:
    std::string Store(const std::string& target)
    {
        os::Handle working;
        EXPECT_TRUE(Succeeded(os::OpenToRead(workingPath, working)));
        return FailureOf([&] { StoreArchive(working, OpenDestination("Day.zip", target)); });
    }
    // The files a user sees: the store's lock file stays, hidden.
    size_t FilesIn(const std::string& name) const
    {
        size_t count = 0;
        for (const auto& entry : fs::directory_iterator(folder / name))
            count += entry.path().filename().string().starts_with(".orvandel-store.lock") ? 0 : 1;
        return count;
    }

    TempFolder folder;
    std::string workingPath = folder / "Day.zip";
};

TEST_F(StoreArchiveTest, ANewTargetIsTheCheckedArchiveItselfOrAWholeCopyWhereItHasAnotherName)
{
    const Entries today = {{"mon.log", "a"}, {"big.log", std::string(3 << 20, 'z')}};
    for (const bool extraName : {false, true}) {
        SCOPED_TRACE(extraName);
        MakeArchive(workingPath, {today.begin(), today.end()});
        fs::remove_all(folder / "dest");
        fs::create_directories(folder / "dest");
        fs::remove(folder / "other-name.zip");
        if (extraName)
            fs::create_hard_link(workingPath, folder / "other-name.zip");
        EXPECT_EQ(Store(folder / "dest/Day_1.zip"), "");
        EXPECT_EQ(Read(folder / "dest/Day_1.zip"), today);
        EXPECT_EQ(fs::equivalent(workingPath, folder / "dest/Day_1.zip"), !extraName);
        EXPECT_EQ(FilesIn("dest"), 1u);
        EXPECT_EQ(Read(workingPath), today);
    }
}

TEST_F(StoreArchiveTest, ANewTargetIsTheCheckedArchiveItselfOrAWholeCopyNoMoreReadableThanIt)
{
    if (const std::string why = WhyNoPermissionBits(); !why.empty())
        GTEST_SKIP() << why;
    const Entries today = {{"mon.log", "a"}, {"big.log", std::string(3 << 20, 'z')}};
    // The working archive becomes the target by a second name when a new file could have its mode;
    // one with a second name already, or with more than the umask allows, is copied. Either way
    // the target grants no more than the working archive, nor than the umask.
    struct Case {
        uint32_t mode;
        bool extraName;
        bool linked;
        uint32_t stored;
    };
    for (const Case& c : {Case {0644, false, true, 0644}, Case {0600, false, true, 0600}, Case {0644, true, false, 0644},
                          Case {0640, true, false, 0640}, Case {0666, false, false, 0644}}) {
        SCOPED_TRACE(c.mode);
        MakeArchive(workingPath, {today.begin(), today.end()});
        fs::remove_all(folder / "dest");
        fs::create_directories(folder / "dest");
        fs::remove(folder / "other-name.zip");
        fs::permissions(workingPath, static_cast<fs::perms>(c.mode));
        if (c.extraName)
            fs::create_hard_link(workingPath, folder / "other-name.zip");
        const uint32_t mask = SetUmask(022);
        EXPECT_EQ(Store(folder / "dest/Day_1.zip"), "");
        SetUmask(mask);
        EXPECT_EQ(Read(folder / "dest/Day_1.zip"), today);
        EXPECT_EQ(fs::equivalent(workingPath, folder / "dest/Day_1.zip"), c.linked);
        EXPECT_EQ(fs::status(folder / "dest/Day_1.zip").permissions() & fs::perms::all, static_cast<fs::perms>(c.stored));
        EXPECT_EQ(FilesIn("dest"), 1u);
        EXPECT_EQ(Read(workingPath), today);
    }
}

TEST_F(StoreArchiveTest, ATargetWithoutAFolderIsStoredInTheCurrentOne)
{
    MakeArchive(workingPath, {{"mon.log", "a"}});
    const fs::path previous = fs::current_path();
    fs::current_path(folder.Path());
    const std::string failure = Store("Day_1.zip");
    fs::current_path(previous);
    EXPECT_EQ(failure, "");
    EXPECT_EQ(Read(folder / "Day_1.zip"), (Entries {{"mon.log", "a"}}));
}

TEST_F(StoreArchiveTest, AnExistingTargetIsAddedToAndNeverEmptied)
{
    // The first run of the day stored mon.log and deleted it; the second brings late.log.
    fs::create_directories(folder / "dest");
    MakeArchive(folder / "dest/Day_1.zip", {{"mon.log", "a"}, {"till.log", "morning"}});
    MakeArchive(workingPath, {{"late.log", "b"}, {"mon.log", "a"}, {"till.log", "evening"}});

    EXPECT_EQ(Store(folder / "dest/Day_1.zip"), "");

    EXPECT_EQ(Read(folder / "dest/Day_1.zip"),
              (Entries {{"late.log", "b"}, {"mon.log", "a"}, {"till.log", "morning"}, {"till (2).log", "evening"}}));
    EXPECT_EQ(FilesIn("dest"), 1u);
}

// The owner's choice of who may read the target stays when it is added to.
TEST_F(StoreArchiveTest, AMergedTargetKeepsItsPermissions)
{
    if (const std::string why = WhyNoPermissionBits(); !why.empty())
        GTEST_SKIP() << why;
    fs::create_directories(folder / "dest");
    MakeArchive(folder / "dest/Day_1.zip", {{"mon.log", "a"}});
    fs::permissions(folder / "dest/Day_1.zip", fs::perms::owner_read | fs::perms::owner_write);
    MakeArchive(workingPath, {{"late.log", "b"}});

    EXPECT_EQ(Store(folder / "dest/Day_1.zip"), "");

    EXPECT_EQ(fs::status(folder / "dest/Day_1.zip").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(StoreArchiveTest, AMergedTargetGrantsNoMoreThanTheWorkingArchive)
{
    if (const std::string why = WhyNoPermissionBits(); !why.empty())
        GTEST_SKIP() << why;
    // This morning's target was readable by all; tonight's files were private.
    fs::create_directories(folder / "dest");
    MakeArchive(folder / "dest/Day_1.zip", {{"mon.log", "a"}});
    fs::permissions(folder / "dest/Day_1.zip", static_cast<fs::perms>(0644));
    MakeArchive(workingPath, {{"late.log", "b"}});
    fs::permissions(workingPath, static_cast<fs::perms>(0600));

    EXPECT_EQ(Store(folder / "dest/Day_1.zip"), "");

    EXPECT_EQ(Read(folder / "dest/Day_1.zip"), (Entries {{"late.log", "b"}, {"mon.log", "a"}}));
    EXPECT_EQ(fs::status(folder / "dest/Day_1.zip").permissions() & fs::perms::all, static_cast<fs::perms>(0600));
}

TEST_F(StoreArchiveTest, WhatIsNoArchiveOfTheRunsOwnIsLeftAsItIs)
{
    MakeArchive(workingPath, {{"mon.log", "a"}});
    const std::string damaged = folder.Write("dest/damaged.zip", "PK\x03\x04 not really");
    const std::string readOnly = folder.Write("dest/read-only.zip", "kept");
    fs::permissions(readOnly, fs::perms::owner_read);  // on Windows, the read-only attribute

    EXPECT_EQ(Store(damaged), "The target " + damaged + " is not a readable archive (Not a zip archive); it was left as it is");
    EXPECT_EQ(FileBytes(damaged), std::string("PK\x03\x04 not really"));
    EXPECT_EQ(Store(readOnly), "Cannot store Day.zip as " + readOnly + ": the target is read-only");
    EXPECT_EQ(Store(folder / "missing/Day_1.zip"), "Cannot store Day.zip as " + (folder / "missing/Day_1.zip") + ": " +
                                                       os::ErrorOf(os::Condition::NotFound, "").Text());
    EXPECT_EQ(FileBytes(readOnly), "kept");
    EXPECT_EQ(FilesIn("dest"), 2u);  // and no temporary file
}

TEST_F(StoreArchiveTest, ALinkOrAFifoAtTheTargetsNameIsLeftAsItIs)
{
    MakeArchive(workingPath, {{"mon.log", "a"}});
    fs::create_directories(folder / "dest");
    if (const std::string why = MakeSymlink(folder / "elsewhere.zip", folder / "dest/link.zip"); !why.empty())
        GTEST_SKIP() << why;
    if (const std::string why = MakeFifo(folder / "dest/fifo.zip"); !why.empty())
        GTEST_SKIP() << why;

    EXPECT_EQ(Store(folder / "dest/link.zip"),
              "The archive " + (folder / "dest/link.zip") + ": a symbolic link stands at its name; it was left as it is");
    EXPECT_EQ(Store(folder / "dest/fifo.zip"),
              "The archive " + (folder / "dest/fifo.zip") + ": it is not a regular file; it was left as it is");
    EXPECT_FALSE(fs::exists(folder / "elsewhere.zip"));
    EXPECT_EQ(FilesIn("dest"), 2u);  // and no temporary file
}

TEST_F(StoreArchiveTest, AStoreRemovesOnlyWhatAKilledStoreLeftAndNoFileOfAUsers)
{
    MakeArchive(workingPath, {{"mon.log", "a"}});
    for (const char* name : {".Day_1.zip.orvandel-store-a1B2c3", ".Day_0.zip.orvandel-store-Zz9yX8"})
        folder.Write(std::string("dest/") + name, "debris");
    // An administrator's copies, whatever their names, and another job's live working temporary.
    const std::vector<std::string> kept = {"Day_1.zip.broken",
                                           "Day_1.zip.a1B2c3",
                                           "Day_1.zip.backup",
                                           "Day.zip.keep01",
                                           ".Day.zip.orvandel-work-a1B2c3",
                                           ".Day_1.zip.orvandel-store-a1B2c",
                                           "notes.txt"};
    for (const std::string& name : kept)
        folder.Write("dest/" + name, "the user's");
    EXPECT_EQ(Store(folder / "dest/Day_1.zip"), "");
    EXPECT_FALSE(fs::exists(folder / "dest/.Day_1.zip.orvandel-store-a1B2c3"));
    EXPECT_FALSE(fs::exists(folder / "dest/.Day_0.zip.orvandel-store-Zz9yX8"));
    for (const std::string& name : kept)
        EXPECT_EQ(FileBytes(folder / ("dest/" + name)), "the user's") << name;
}

}  // namespace
