#include "zip/StoreArchive.h"

#include "FailureOf.h"
#include "TempFolder.h"
#include "failure/Failure.h"
#include "os/Files.h"

#include <gtest/gtest.h>
#include <map>
#include <sys/stat.h>
#include <zip.h>

namespace fs = std::filesystem;

namespace {

using Entries = std::map<std::string, std::string>;

void MakeArchive(const std::string& path, const Entries& entries)
{
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    ASSERT_NE(archive, nullptr);
    for (const auto& [name, data] : entries)
        zip_file_add(archive, name.c_str(), zip_source_buffer(archive, data.data(), data.size(), 0), 0);
    ASSERT_EQ(zip_close(archive), 0);
}

// Entry name -> contents, checked by Python's zipfile, a reader of its own.
Entries Read(const std::string& archive)
{
    const std::string command = "python3 -c \"import sys,zipfile; z=zipfile.ZipFile(sys.argv[1]); assert z.testzip() is None; "
                                "[print(i.filename, len(z.read(i))) for i in z.infolist()]\" " +
                                archive + " > " + archive + ".list";
    if (std::system(command.c_str()) != 0)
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
    fs::remove(archive + ".list");
    return entries;
}

class StoreArchiveTest : public testing::Test {
protected:
    std::string Store(const std::string& target)
    {
        int err = 0;
        const os::Handle working = os::OpenToRead(workingPath, err);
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

bool SameFileAt(const std::string& a, const std::string& b)
{
    struct stat x {};
    struct stat y {};
    return ::stat(a.c_str(), &x) == 0 && ::stat(b.c_str(), &y) == 0 && x.st_dev == y.st_dev && x.st_ino == y.st_ino;
}

TEST_F(StoreArchiveTest, ANewTargetIsTheCheckedArchiveItselfOrAWholeCopyWithTheUmasksMode)
{
    const Entries today = {{"mon.log", "a"}, {"big.log", std::string(3 << 20, 'z')}};
    // The working archive with the umask's mode becomes the target by a second name; one with
    // another mode, or with a second name already, is copied.
    struct Case {
        mode_t mode;
        bool extraName;
        bool linked;
    };
    for (const Case& c : {Case {0644, false, true}, Case {0600, false, false}, Case {0644, true, false}}) {
        SCOPED_TRACE(c.mode);
        MakeArchive(workingPath, today);
        fs::remove_all(folder / "dest");
        fs::create_directories(folder / "dest");
        fs::remove(folder / "other-name.zip");
        ::chmod(workingPath.c_str(), c.mode);
        if (c.extraName)
            fs::create_hard_link(workingPath, folder / "other-name.zip");
        const mode_t mask = ::umask(022);
        EXPECT_EQ(Store(folder / "dest/Day_1.zip"), "");
        ::umask(mask);
        EXPECT_EQ(Read(folder / "dest/Day_1.zip"), today);
        EXPECT_EQ(SameFileAt(workingPath, folder / "dest/Day_1.zip"), c.linked);
        EXPECT_EQ(fs::status(folder / "dest/Day_1.zip").permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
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
    fs::permissions(folder / "dest/Day_1.zip", fs::perms::owner_read | fs::perms::owner_write);
    MakeArchive(workingPath, {{"late.log", "b"}, {"mon.log", "a"}, {"till.log", "evening"}});

    EXPECT_EQ(Store(folder / "dest/Day_1.zip"), "");

    EXPECT_EQ(Read(folder / "dest/Day_1.zip"),
              (Entries {{"late.log", "b"}, {"mon.log", "a"}, {"till.log", "morning"}, {"till (2).log", "evening"}}));
    EXPECT_EQ(fs::status(folder / "dest/Day_1.zip").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);  // the owner's choice stays
    EXPECT_EQ(FilesIn("dest"), 1u);
}

TEST_F(StoreArchiveTest, WhatIsNoArchiveOfTheRunsOwnIsLeftAsItIs)
{
    MakeArchive(workingPath, {{"mon.log", "a"}});
    const std::string damaged = folder.Write("dest/damaged.zip", "PK\x03\x04 not really");
    const std::string readOnly = folder.Write("dest/read-only.zip", "kept");
    fs::permissions(readOnly, fs::perms::owner_read);
    fs::create_symlink(folder / "elsewhere.zip", folder / "dest/link.zip");
    ASSERT_EQ(::mkfifo((folder / "dest/fifo.zip").c_str(), 0600), 0);

    EXPECT_EQ(Store(damaged), "The target " + damaged + " is not a readable archive (Not a zip archive); it was left as it is");
    EXPECT_EQ(ReadBytes(damaged), std::string("PK\x03\x04 not really"));
    EXPECT_EQ(Store(readOnly), "Cannot store Day.zip as " + readOnly + ": the target is read-only");
    EXPECT_EQ(Store(folder / "dest/link.zip"),
              "The archive " + (folder / "dest/link.zip") + ": a symbolic link stands at its name; it was left as it is");
    EXPECT_EQ(Store(folder / "dest/fifo.zip"),
              "The archive " + (folder / "dest/fifo.zip") + ": it is not a regular file; it was left as it is");
    EXPECT_EQ(Store(folder / "missing/Day_1.zip"),
              "Cannot store Day.zip as " + (folder / "missing/Day_1.zip") + ": No such file or directory");
    EXPECT_FALSE(fs::exists(folder / "elsewhere.zip"));
    EXPECT_EQ(FilesIn("dest"), 4u);  // and no temporary file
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
        EXPECT_EQ(ReadBytes(folder / ("dest/" + name)), "the user's") << name;
}

}  // namespace
