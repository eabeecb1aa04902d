// What the core relies on from the platform layer, through its interface alone: every implementation
// must pass these.
#include "TempFolder.h"
#include "os/Files.h"
#include "os/Paths.h"
#include "os/System.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

class OsFilesTest : public testing::Test {
protected:
    OsFilesTest()
    {
        std::string why;
        folder_ = os::OpenFolder(temp_.Path().string(), os::FolderTrust::AsWritten, why);
    }

    os::FileInfo InfoAt(const std::string& name) const
    {
        os::FileInfo info;
        EXPECT_EQ(os::InfoAt(folder_, name, info), 0) << name;
        return info;
    }

    TempFolder temp_;
    os::Handle folder_;
};

TEST_F(OsFilesTest, ListsNamesAndTellsKindsSizesAndIdentity)
{
    ASSERT_TRUE(folder_.IsOpen());
    temp_.Write("till.log", "monday\n");
    temp_.Write(".hidden", "");
    fs::create_directory(temp_.Path() / "old");
    int err = -1;
    std::vector<std::string> names = os::List(folder_, err);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(err, 0);
    EXPECT_EQ(names, (std::vector<std::string> {".hidden", "old", "till.log"}));

    const os::FileInfo till = InfoAt("till.log");
    EXPECT_TRUE(till.IsRegular());
    EXPECT_EQ(till.size, 7u);
    EXPECT_EQ(till.links, 1u);
    EXPECT_TRUE(os::OwnedByRunner(till));
    EXPECT_TRUE(InfoAt("old").IsFolder());

    const os::Handle open = os::OpenAt(folder_, "till.log", err);
    os::FileInfo viaHandle;
    ASSERT_EQ(os::InfoOf(open, viaHandle), 0);
    EXPECT_EQ(viaHandle.id, till.id);
    EXPECT_NE(InfoAt(".hidden").id, till.id);

    os::FileInfo missing;
    EXPECT_EQ(os::InfoAt(folder_, "gone.log", missing), ENOENT);
    EXPECT_FALSE(os::OpenAt(folder_, "gone.log", err).IsOpen());
    EXPECT_EQ(err, ENOENT);
}

// Every name is listed, spelled so that it opens the very file it names: on Windows in UTF-8,
// names the ANSI code page cannot spell too (Cyrillic and Japanese beside Latin on any system).
TEST_F(OsFilesTest, EveryNameIsListedAndOpensTheFileItNames)
{
    const std::vector<std::string> written = {"till.log", "caf\xc3\xa9.log",
                                              "\xd0\xb6\xd1\x83\xd1\x80\xd0\xbd\xd0\xb0\xd0\xbb.log",  // Cyrillic
                                              "\xe6\x97\xa5\xe6\x9c\xac.log"};  // Japanese
    for (const std::string& name : written)
        std::ofstream(temp_.Path() / fs::path(std::u8string(name.begin(), name.end())), std::ios::binary) << name;
    int err = -1;
    const std::vector<std::string> names = os::List(folder_, err);
    EXPECT_EQ(err, 0);
    for (const std::string& name : written) {
        EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
        int opened = -1;
        const os::Handle file = os::OpenAt(folder_, name, opened);
        ASSERT_TRUE(file.IsOpen()) << name << ": " << opened;
        std::string bytes(name.size() + 1, '\0');
        EXPECT_EQ(os::ReadAt(file, bytes.data(), bytes.size(), 0, opened), static_cast<std::int64_t>(name.size()));
        EXPECT_EQ(bytes.substr(0, name.size()), name);
    }
}

// The folder a script's path names, which a privileged run checks: the folder the system reads the
// file from, also for a path from a drive's own current folder on Windows.
TEST(OsPaths, TheFolderOfAFilesPathIsTheOneTheSystemReadsItFrom)
{
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"daily.txt", ""},
        {"jobs/daily.txt", "jobs/"},
        {"/srv/jobs/", "/srv/jobs/"},
#ifdef _WIN32
        {"..\\jobs\\daily.txt", "..\\jobs\\"},
        {"c:daily.txt", "c:"},
        {"c:..\\daily.txt", "c:..\\"},
        {"\\\\server\\share\\daily.txt", "\\\\server\\share\\"},
#else
        {"c:daily.txt", ""},  // a colon and a backslash are a name's own characters here
        {"jobs\\daily.txt", ""},
#endif
    };
    for (const auto& [path, folder] : cases)
        EXPECT_EQ(os::FolderPart(path), folder) << path;
}

TEST_F(OsFilesTest, OpenAtNeverFollowsALink)
{
    temp_.Write("journal.log", "entries\n");
    std::error_code made;
    fs::create_symlink("journal.log", temp_.Path() / "link.log", made);
    if (made)
        GTEST_SKIP() << "no symbolic link can be made here: " << made.message();
    int err = 0;
    EXPECT_FALSE(os::OpenAt(folder_, "link.log", err).IsOpen());
    EXPECT_EQ(err, ELOOP);
    EXPECT_EQ(InfoAt("link.log").kind, os::FileKind::Link);
}

// Only the very file that was listed, unchanged, is deleted.
TEST_F(OsFilesTest, DeleteListedRemovesOnlyTheFileAsItWasListed)
{
    struct Case {
        const char* what;
        void (*change)(TempFolder&);
        bool deleted;
    };
    const Case cases[] = {
        {"unchanged", [](TempFolder&) {}, true},
        {"grown", [](TempFolder& t) { t.Write("till.log", "monday\ntuesday\n"); }, false},
        {"swapped for another file", [](TempFolder& t) { fs::rename(t.Write("other.log", "monday\n"), t / "till.log"); }, false},
        {"gone", [](TempFolder& t) { fs::remove(t / "till.log"); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        temp_.Write("till.log", "monday\n");
        const os::FileInfo listed = InfoAt("till.log");
        c.change(temp_);
        bool deleted = !c.deleted;
        EXPECT_EQ(os::DeleteListed(folder_, "till.log", listed, deleted), 0);
        EXPECT_EQ(deleted, c.deleted);
        EXPECT_EQ(fs::exists(temp_ / "till.log"), std::string(c.what) != "unchanged" && std::string(c.what) != "gone");
    }
}

TEST_F(OsFilesTest, NewFilesReplacesAndSecondNames)
{
    int err = 0;
    os::Handle made = os::CreateAt(folder_, "Day.zip.new", 0644, err);
    ASSERT_TRUE(made.IsOpen());
    ASSERT_EQ(os::WriteAt(made, "new", 3, 0), 0);
    EXPECT_EQ(os::Sync(made), 0);
    EXPECT_FALSE(os::CreateAt(folder_, "Day.zip.new", 0644, err).IsOpen());
    EXPECT_EQ(err, EEXIST);

    temp_.Write("Day.zip", "old");
    ASSERT_EQ(os::ReplaceAt(folder_, "Day.zip.new", "Day.zip"), 0);
    EXPECT_EQ(FileBytes(temp_ / "Day.zip"), "new");
    EXPECT_FALSE(fs::exists(temp_ / "Day.zip.new"));
    EXPECT_EQ(os::Sync(folder_), 0);

    // A second name for the very file open on the handle, made only where nothing stands.
    ASSERT_EQ(os::LinkAt(made, folder_, "Target.zip"), 0);
    EXPECT_EQ(InfoAt("Target.zip").id, InfoAt("Day.zip").id);
    EXPECT_EQ(InfoAt("Day.zip").links, 2u);  // what a privileged run's rule on hard links reads
    temp_.Write("Other.zip", "other");
    EXPECT_EQ(os::LinkAt(made, folder_, "Other.zip"), EEXIST);
    EXPECT_EQ(FileBytes(temp_ / "Other.zip"), "other");
}

// An archive is kept from whoever may not read its files: made for its owner alone, or narrowed to
// it, a file reads so at once, and the handles open on it keep working.
TEST_F(OsFilesTest, AFileMadeOrNarrowedForItsOwnerAloneReadsSo)
{
    const auto othersMayRead = [](const os::Handle& file) {
        os::FileInfo info;
        EXPECT_EQ(os::InfoOf(file, info), 0);
        return (info.Permissions() & 0044) != 0;
    };
    int err = 0;
    const os::Handle own = os::CreateAt(folder_, "own.zip", 0600, err);
    ASSERT_TRUE(own.IsOpen()) << os::ErrorText(err);
    EXPECT_FALSE(othersMayRead(own));

    const os::Handle narrowed = os::CreateAt(folder_, "narrowed.zip", 0644, err);
    ASSERT_TRUE(narrowed.IsOpen()) << os::ErrorText(err);
    ASSERT_EQ(os::SetPermissions(narrowed, 0600), 0);
    EXPECT_FALSE(othersMayRead(narrowed));
    EXPECT_EQ(os::WriteAt(narrowed, "kept", 4, 0), 0);
    char back[4] = {};
    EXPECT_EQ(os::ReadAt(narrowed, back, sizeof back, 0, err), 4);
    EXPECT_EQ(std::string(back, 4), "kept");
}

// A privileged run checks every folder above the one it opened, whatever path led there.
TEST_F(OsFilesTest, FoldersAboveAreEveryFolderUpToTheRoot)
{
    const fs::path daily = fs::canonical(temp_.Path()) / "jobs" / "daily";
    fs::create_directories(daily);
    std::vector<os::FileId> expected;
    for (fs::path at = daily;; at = at.parent_path()) {
        os::FileInfo info;
        ASSERT_EQ(os::InfoOfPath(at.string(), info), 0) << at;
        expected.push_back(info.id);
        if (at == at.root_path())
            break;
    }
    std::string why;
    const os::Handle folder = os::OpenFolder(daily.string(), os::FolderTrust::AsWritten, why);
    std::vector<os::FolderOnTheWay> chain;
    ASSERT_EQ(os::FoldersAbove(folder, chain), 0);
    std::vector<os::FileId> found;
    for (const os::FolderOnTheWay& above : chain)
        found.push_back(above.info.id);
    EXPECT_EQ(found, expected);
    ASSERT_GE(chain.size(), 3u);
    EXPECT_EQ(os::NameIn(chain[1].handle, chain[0].info.id), "daily");
    EXPECT_EQ(os::NameIn(chain[2].handle, chain[1].info.id), "jobs");
}

TEST_F(OsFilesTest, ReadsWritesAndCopiesByOffset)
{
    int err = 0;
    const os::Handle file = os::CreateAt(folder_, "data.bin", 0600, err);
    ASSERT_EQ(os::Write(file, "0123456789", 10), 0);
    ASSERT_EQ(os::WriteAt(file, "ab", 2, 3), 0);
    char bytes[16] = {};
    EXPECT_EQ(os::ReadAt(file, bytes, sizeof bytes, 2, err), 8);  // the file ends first
    EXPECT_EQ(std::string(bytes, 8), "2ab56789");

    const os::Handle copy = os::CreateAt(folder_, "copy.bin", 0600, err);
    ASSERT_EQ(os::CopyRange(file, copy, 5), 0);
    EXPECT_EQ(FileBytes(temp_ / "copy.bin"), "012ab");

    // A spool without a name: nothing shows in the folder, and it reads back what was written.
    const os::Handle spool = os::CreateAnonymous(temp_.Path().string(), err);
    ASSERT_TRUE(spool.IsOpen()) << err;
    ASSERT_EQ(os::Write(spool, "piece", 5), 0);
    EXPECT_EQ(os::ReadAt(spool, bytes, 5, 0, err), 5);
    EXPECT_EQ(std::string(bytes, 5), "piece");
    std::vector<std::string> names = os::List(folder_, err);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string> {"copy.bin", "data.bin"}));
}

// An error's text follows a colon in a failure's description, which takes its own full stop: one
// line, no full stop. On Windows it is the system's wording, not the C runtime's Unix one.
TEST(OsErrorText, IsOneLineInTheSystemsOwnWords)
{
    for (const int err : {ENOENT, ENOTDIR, EEXIST, EACCES, EROFS, EBUSY, EXDEV, ENOSPC, ENOTEMPTY, ENAMETOOLONG, EMFILE, ENOMEM,
                          EINVAL, EIO, ELOOP}) {
        const std::string text = os::ErrorText(err);
        EXPECT_FALSE(text.empty()) << err;
        EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << text;
        EXPECT_FALSE(text.ends_with('.') || text.ends_with(' ')) << text;
    }
#ifdef _WIN32
    // The errors a job meets most, where the system's words and Unix's differ (Wine's too).
    for (const int err : {ENOENT, EACCES, EBUSY, ENOSPC})
        EXPECT_NE(os::ErrorText(err), std::generic_category().message(err)) << err;
#endif
}

}  // namespace
