// What the core relies on from the platform layer, through its interface alone: every implementation
// must pass these.
#include "Succeeded.h"
#include "TempFolder.h"
#include "os/Error.h"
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
    OsFilesTest() { EXPECT_TRUE(Succeeded(os::OpenFolder(temp_.Path().string(), folder_))); }

    os::FileInfo InfoAt(const std::string& name) const
    {
        os::FileInfo info;
        EXPECT_TRUE(Succeeded(os::InfoAt(folder_, name, info))) << name;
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
    std::vector<std::string> names;
    EXPECT_TRUE(Succeeded(os::List(folder_, names)));
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string> {".hidden", "old", "till.log"}));

    const os::FileInfo till = InfoAt("till.log");
    EXPECT_TRUE(till.IsRegular());
    EXPECT_EQ(till.size, 7u);
    EXPECT_EQ(till.links, 1u);
    EXPECT_TRUE(os::OwnedByRunner(till));
    EXPECT_TRUE(InfoAt("old").IsFolder());

    os::Handle open;
    ASSERT_TRUE(Succeeded(os::OpenAt(folder_, "till.log", open)));
    os::FileInfo viaHandle;
    ASSERT_TRUE(Succeeded(os::InfoOf(open, viaHandle)));
    EXPECT_EQ(viaHandle.id, till.id);
    EXPECT_NE(InfoAt(".hidden").id, till.id);

    os::FileInfo missing;
    EXPECT_TRUE(os::InfoAt(folder_, "gone.log", missing).Is(os::Condition::NotFound));
    os::Handle gone;
    EXPECT_TRUE(os::OpenAt(folder_, "gone.log", gone).Is(os::Condition::NotFound));
    EXPECT_FALSE(gone.IsOpen());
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
    std::vector<std::string> names;
    EXPECT_TRUE(Succeeded(os::List(folder_, names)));
    for (const std::string& name : written) {
        EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
        os::Handle file;
        ASSERT_TRUE(Succeeded(os::OpenAt(folder_, name, file))) << name;
        std::string bytes(name.size() + 1, '\0');
        std::size_t read = 0;
        EXPECT_TRUE(Succeeded(os::ReadAt(file, bytes.data(), bytes.size(), 0, read)));
        EXPECT_EQ(read, name.size());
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
    os::Handle link;
    EXPECT_TRUE(os::OpenAt(folder_, "link.log", link).Is(os::Condition::Link));
    EXPECT_FALSE(link.IsOpen());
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
        EXPECT_TRUE(Succeeded(os::DeleteListed(folder_, "till.log", listed, deleted)));
        EXPECT_EQ(deleted, c.deleted);
        EXPECT_EQ(fs::exists(temp_ / "till.log"), std::string(c.what) != "unchanged" && std::string(c.what) != "gone");
    }
}

TEST_F(OsFilesTest, NewFilesReplacesAndSecondNames)
{
    os::Handle made;
    ASSERT_TRUE(Succeeded(os::CreateAt(folder_, "Day.zip.new", 0644, made)));
    ASSERT_TRUE(Succeeded(os::WriteAt(made, "new", 3, 0)));
    EXPECT_TRUE(Succeeded(os::Sync(made)));
    os::Handle again;
    EXPECT_TRUE(os::CreateAt(folder_, "Day.zip.new", 0644, again).Is(os::Condition::Exists));
    EXPECT_FALSE(again.IsOpen());

    temp_.Write("Day.zip", "old");
    ASSERT_TRUE(Succeeded(os::ReplaceAt(folder_, "Day.zip.new", "Day.zip")));
    EXPECT_EQ(FileBytes(temp_ / "Day.zip"), "new");
    EXPECT_FALSE(fs::exists(temp_ / "Day.zip.new"));
    EXPECT_TRUE(Succeeded(os::Sync(folder_)));

    // A second name for the very file open on the handle, made only where nothing stands.
    ASSERT_TRUE(Succeeded(os::LinkAt(made, folder_, "Target.zip")));
    EXPECT_EQ(InfoAt("Target.zip").id, InfoAt("Day.zip").id);
    EXPECT_EQ(InfoAt("Day.zip").links, 2u);  // what a privileged run's rule on hard links reads
    temp_.Write("Other.zip", "other");
    EXPECT_TRUE(os::LinkAt(made, folder_, "Other.zip").Is(os::Condition::Exists));
    EXPECT_EQ(FileBytes(temp_ / "Other.zip"), "other");
}

// An archive is kept from whoever may not read its files: made for its owner alone, or narrowed to
// it, a file reads so at once, and the handles open on it keep working.
TEST_F(OsFilesTest, AFileMadeOrNarrowedForItsOwnerAloneReadsSo)
{
    const auto othersMayRead = [](const os::Handle& file) {
        os::FileInfo info;
        EXPECT_TRUE(Succeeded(os::InfoOf(file, info)));
        return (info.Permissions() & 0044) != 0;
    };
    os::Handle own;
    ASSERT_TRUE(Succeeded(os::CreateAt(folder_, "own.zip", 0600, own)));
    EXPECT_FALSE(othersMayRead(own));

    os::Handle narrowed;
    ASSERT_TRUE(Succeeded(os::CreateAt(folder_, "narrowed.zip", 0644, narrowed)));
    ASSERT_TRUE(Succeeded(os::SetPermissions(narrowed, 0600)));
    EXPECT_FALSE(othersMayRead(narrowed));
    EXPECT_TRUE(Succeeded(os::WriteAt(narrowed, "kept", 4, 0)));
    char back[4] = {};
    std::size_t read = 0;
    EXPECT_TRUE(Succeeded(os::ReadAt(narrowed, back, sizeof back, 0, read)));
    EXPECT_EQ(read, 4u);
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
        ASSERT_TRUE(Succeeded(os::InfoOfPath(at.string(), info))) << at;
        expected.push_back(info.id);
        if (at == at.root_path())
            break;
    }
    os::Handle folder;
    ASSERT_TRUE(Succeeded(os::OpenFolder(daily.string(), folder)));
    std::vector<os::FolderOnTheWay> chain;
    ASSERT_TRUE(Succeeded(os::FoldersAbove(folder, chain)));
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
    os::Handle file;
    ASSERT_TRUE(Succeeded(os::CreateAt(folder_, "data.bin", 0600, file)));
    ASSERT_TRUE(Succeeded(os::Write(file, "0123456789", 10)));
    ASSERT_TRUE(Succeeded(os::WriteAt(file, "ab", 2, 3)));
    char bytes[16] = {};
    std::size_t read = 0;
    EXPECT_TRUE(Succeeded(os::ReadAt(file, bytes, sizeof bytes, 2, read)));
    EXPECT_EQ(read, 8u);  // the file ends first
    EXPECT_EQ(std::string(bytes, 8), "2ab56789");

    os::Handle copy;
    ASSERT_TRUE(Succeeded(os::CreateAt(folder_, "copy.bin", 0600, copy)));
    ASSERT_TRUE(Succeeded(os::CopyRange(file, copy, 5)));
    EXPECT_EQ(FileBytes(temp_ / "copy.bin"), "012ab");

    // A spool without a name: nothing shows in the folder, and it reads back what was written.
    os::Handle spool;
    ASSERT_TRUE(Succeeded(os::CreateAnonymous(temp_.Path().string(), spool)));
    ASSERT_TRUE(Succeeded(os::Write(spool, "piece", 5)));
    EXPECT_TRUE(Succeeded(os::ReadAt(spool, bytes, 5, 0, read)));
    EXPECT_EQ(read, 5u);
    EXPECT_EQ(std::string(bytes, 5), "piece");
    std::vector<std::string> names;
    ASSERT_TRUE(Succeeded(os::List(folder_, names)));
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string> {"copy.bin", "data.bin"}));
}

// An error's text follows a colon in a failure's description, which takes its own full stop: one
// line, no full stop. The kinds the core tells apart are told of the system's own numbers for them.
TEST(OsError, IsOneLineInTheSystemsOwnWordsAndOfTheKindItIs)
{
    using os::Condition;
    for (const Condition condition :
         {Condition::NotFound, Condition::NotFolder, Condition::Exists, Condition::Link, Condition::InUse, Condition::NoSpace,
          Condition::AccessDenied, Condition::TooManyOpen, Condition::NoHardLinks}) {
        const os::Error err = os::ErrorOf(condition, "open");
        EXPECT_TRUE(err) << err;
        EXPECT_TRUE(err.Is(condition)) << err;
        const std::string text = err.Text();
        EXPECT_FALSE(text.empty()) << err;
        EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << text;
        EXPECT_FALSE(text.ends_with('.') || text.ends_with(' ')) << text;
    }
    EXPECT_FALSE(os::Error());
    EXPECT_FALSE(os::ErrorOf(Condition::Exists, "open").Is(Condition::NotFound));
#ifndef _WIN32
    // POSIX's words are strerror's, as the C++ library gives them (Windows': tests/windows/ErrorWordsTest.cpp).
    for (const int number : {ENOENT, ENOTDIR, EEXIST, EACCES, EROFS, EBUSY, EXDEV, ENOSPC, EDQUOT, ENOTEMPTY, ENAMETOOLONG,
                             EMFILE, ENOMEM, EINVAL, EIO, ELOOP, EFBIG, EOPNOTSUPP})
        EXPECT_EQ(os::Error(number, "open").Text(), std::generic_category().message(number)) << number;
#endif
}

}  // namespace
