#include "control/ZipCtl.h"

#include "SystemSetup.h"
#include "TempFolder.h"
#include "Unzip.h"
#include "os/Error.h"
#include "store/WorkingArchive.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <random>
#include <system_error>
#include <thread>
#include <zip.h>

namespace fs = std::filesystem;

namespace {

// Entry name -> contents, read with libzip; the command-line tests check with other readers.
std::map<std::string, std::string> Entries(const std::string& archive)
{
    std::map<std::string, std::string> entries;
    int error = 0;
    zip_t* zip = zip_open(archive.c_str(), ZIP_RDONLY, &error);
    if (!zip)
        return entries;
    for (zip_int64_t i = 0; i < zip_get_num_entries(zip, 0); ++i) {
        zip_stat_t st;
        zip_stat_index(zip, i, ZIP_FL_ENC_RAW, &st);
        std::string data(st.size, '\0');
        zip_file_t* file = zip_fopen_index(zip, i, 0);
        zip_fread(file, data.data(), data.size());
        zip_fclose(file);
        entries[zip_get_name(zip, i, ZIP_FL_ENC_RAW)] = data;
    }
    zip_discard(zip);
    return entries;
}

class ZipCtlTest : public testing::Test {
protected:
    // Lists the files `pattern` matches as a run does, has the control add them to `archive` and,
    // where the originals are to go, delete them, as the run does once the archive is stored.
    // Returns the failure's description, or the first deletion refused; "" when all went well.
    std::string Add(const std::string& pattern, const std::string& archive, bool deleteOriginals, int level = 6,
                    const std::vector<std::string>& excluded = {})
    {
        try {
            WorkingArchive working = OpenWorkingArchive(archive);
            std::vector<SourceFile> files = CollectFiles({pattern}, Exclusions(archive, excluded));
            if (onListed)
                onListed();
            zip.CompressionFactor = level;
            const auto added = zip.Add(working, std::move(files));
            if (!added || !deleteOriginals)
                return "";
            for (const Deletion::Kept& kept : zip.DeleteOriginals(*added).kept)
                if (kept.failed)
                    return kept.why;
            return "";
        } catch (const std::exception& failure) {
            return failure.what();
        }
    }

    TempFolder folder;
    TZipCtl zip;
    std::function<void()> onListed;  // between the listing and the writing
};

TEST_F(ZipCtlTest, ArchivesTheMatchingFilesOfOneFolderAndDeletesThemAfterTheCheck)
{
    folder.Write("src/a.log", "first journal");
    folder.Write("src/b.txt", std::string(100000, 'x'));
    folder.Write("src/.hidden", "never");
    folder.Write("src/sub/deeper.txt", "never");
    const std::string archive = folder / "Day.zip";

    EXPECT_EQ(Add(folder / "src/*.*", archive, true), "");

    EXPECT_EQ(Entries(archive),
              (std::map<std::string, std::string> {{"a.log", "first journal"}, {"b.txt", std::string(100000, 'x')}}));
    EXPECT_FALSE(fs::exists(folder / "src/a.log"));
    EXPECT_FALSE(fs::exists(folder / "src/b.txt"));
    for (const char* kept : {"src/.hidden", "src/sub/deeper.txt"})
        EXPECT_TRUE(fs::exists(folder / kept)) << kept;
}

TEST_F(ZipCtlTest, ALinkAmongTheSourcesIsNeitherArchivedNorDeleted)
{
    folder.Write("src/a.log", "first journal");
    if (const std::string why = MakeSymlink(folder / "src/a.log", folder / "src/link.log"); !why.empty())
        GTEST_SKIP() << why;

    EXPECT_EQ(Add(folder / "src/*.*", folder / "Day.zip", true), "");

    EXPECT_EQ(Entries(folder / "Day.zip"), (std::map<std::string, std::string> {{"a.log", "first journal"}}));
    EXPECT_TRUE(fs::exists(fs::symlink_status(folder / "src/link.log")));
}

TEST_F(ZipCtlTest, LargeFilesDeflatedInPiecesReadBackWhole)
{
    // Past the whole-file limit a file is deflated in 2 MiB pieces joined into one stream; the
    // joins fall after blocks of every kind: tiny ones, stored ones (random data) and ordinary ones.
    std::mt19937 random(7);
    std::string noise(6u << 20, '\0'), text;
    for (char& c : noise)
        c = static_cast<char>(random());
    while (text.size() < (6u << 20))
        text += "12:15 table " + std::to_string(random() % 40) + " paid " + std::to_string(random() % 9000) + "\n";
    const std::map<std::string, std::string> files = {
        {"zeros.bin", std::string((4u << 20) + 1, '\0')},
        {"noise.bin", noise},
        {"exact.log", text.substr(0, 6u << 20)},
        {"mixed.log", text.substr(0, 3u << 20) + noise.substr(0, 3u << 20) + "end"},
    };
    for (const auto& [name, data] : files)
        folder.Write("src/" + name, data);
    for (int16_t level : {1, 6, 9}) {
        const std::string archive = folder / ("level" + std::to_string(level) + ".zip");
        EXPECT_EQ(Add(folder / "src/*.*", archive, false, level), "");
        EXPECT_EQ(Entries(archive), files) << "level " << level;
        EXPECT_EQ(UnzipTest(archive), 0) << "an independent reader's check";
    }
}

TEST_F(ZipCtlTest, MatchesThePatternCaseSensitively)
{
    for (const char* name : {"x.log", "y.LOG", "z.txt", "noext"})
        folder.Write(std::string("src/") + name, name);
    EXPECT_EQ(Add(folder / "src/*.log", folder / "logs.zip", false), "");
    EXPECT_EQ(Entries(folder / "logs.zip").size(), 1u);
    EXPECT_EQ(Add(folder / "src/*.*", folder / "all.zip", false), "");
    EXPECT_EQ(Entries(folder / "all.zip").size(), 4u);  // "*.*" also takes names without a dot
}

TEST_F(ZipCtlTest, AFileThatChangesAfterItWasReadIsArchivedButNotDeleted)
{
    folder.Write("src/growing.log", "line 1\n");
    folder.Write("src/touched.log", "same size\n");
    folder.Write("src/quiet.log", "done\n");
    zip.OnMajorStatus = [&](TZipCtl::MajorStatus status) {
        if (status != TZipCtl::MajorStatus::ArchiveWritten)
            return;
        std::ofstream(folder / "src/growing.log", std::ios::app | std::ios::binary) << "line 2\n";
        fs::last_write_time(folder / "src/touched.log",
                            fs::last_write_time(folder / "src/touched.log") + std::chrono::seconds(5));
    };

    EXPECT_EQ(Add(folder / "src/*.*", folder / "Day.zip", true), "");

    const auto entries = Entries(folder / "Day.zip");
    EXPECT_EQ(entries.at("growing.log"), "line 1\n");
    EXPECT_EQ(FileBytes(folder / "src/growing.log"), "line 1\nline 2\n");
    EXPECT_TRUE(fs::exists(folder / "src/touched.log"));
    EXPECT_FALSE(fs::exists(folder / "src/quiet.log"));
}

TEST_F(ZipCtlTest, ALeftoverArchiveKeepsItsEntriesWhenTheNextRunAddsToIt)
{
    // Monday's run archived and deleted its files, then could not store the archive.
    folder.Write("src/till.log", "monday's till");
    folder.Write("src/same.log", "unchanged");
    folder.Write("src/till (2).log", "a file of that name already");
    EXPECT_EQ(Add(folder / "src/*.*", folder / "Day.zip", true), "");
    folder.Write("src/till.log", "tuesday's till");
    folder.Write("src/tuesday.log", "tuesday");
    folder.Write("src/same.log", "unchanged");

    EXPECT_EQ(Add(folder / "src/*.*", folder / "Day.zip", true), "");

    // Monday's till.log is the only copy left: Tuesday's goes in beside it under a free name.
    EXPECT_EQ(Entries(folder / "Day.zip"), (std::map<std::string, std::string> {{"till.log", "monday's till"},
                                                                                {"till (2).log", "a file of that name already"},
                                                                                {"till (3).log", "tuesday's till"},
                                                                                {"same.log", "unchanged"},
                                                                                {"tuesday.log", "tuesday"}}));
    EXPECT_TRUE(fs::is_empty(folder / "src"));
}

TEST_F(ZipCtlTest, NothingMatchedWritesNoArchive)
{
    fs::create_directories(folder / "src");
    EXPECT_EQ(Add(folder / "src/*.*", folder / "Day.zip", true), "");
    EXPECT_FALSE(fs::exists(folder / "Day.zip"));
}

TEST_F(ZipCtlTest, NeverAddsTheArchiveToItself)
{
    folder.Write("a.log", "a");
    folder.Write(".Day.zip.orvandel-work-Ab12Cd", "a temporary file left by a crash");
    EXPECT_EQ(Add(folder / "*.*", folder / "Day.zip", false), "");
    EXPECT_EQ(Add(folder / "*.*", folder / "Day.zip", false), "");  // now the archive lies among the sources
    EXPECT_EQ(Entries(folder / "Day.zip").size(), 1u);
}

TEST_F(ZipCtlTest, AMissingOrUnreadableSourceFolderFailsNamingItAndDeletesNothing)
{
    folder.Write("plain.txt", "not a folder");
    EXPECT_EQ(Add(folder / "missing/*.*", folder / "Day.zip", true),
              "Cannot read the folder " + (folder / "missing/") + ": " + os::ErrorOf(os::Condition::NotFound, "").Text());
    EXPECT_EQ(Add(folder / "plain.txt/*.*", folder / "Day.zip", true),
              "Cannot read the folder " + (folder / "plain.txt/") + ": " + os::ErrorOf(os::Condition::NotFolder, "").Text());
    EXPECT_TRUE(fs::exists(folder / "plain.txt"));
    EXPECT_FALSE(fs::exists(folder / "Day.zip"));
}

TEST_F(ZipCtlTest, AnUnreadableSourceFolderFailsNamingItWithoutRoot)
{
    if (const std::string why = WhyPermissionBitsDoNotBind(); !why.empty())
        GTEST_SKIP() << why;
    folder.Write("locked/a.log", "a");
    fs::permissions(folder / "locked", fs::perms::none);
    EXPECT_EQ(Add(folder / "locked/*.*", folder / "Day.zip", true),
              "Cannot read the folder " + (folder / "locked/") + ": Permission denied");
    fs::permissions(folder / "locked", fs::perms::owner_all);
    EXPECT_TRUE(fs::exists(folder / "locked/a.log"));
    EXPECT_FALSE(fs::exists(folder / "Day.zip"));
}

TEST_F(ZipCtlTest, FilesComingAndGoingWhileTheFolderIsReadAreNoFailureOfTheFolder)
{
    // A spool folder: another program keeps creating and removing files while the control lists it.
    // A file gone in between is simply not archived; one gone after it was picked is named.
    folder.Write("src/kept.log", "kept");
    std::atomic<bool> stop = false;
    std::thread churn([&] {
        for (unsigned n = 0; !stop; ++n) {
            const std::string name = folder / ("src/zz_" + std::to_string(n % 8) + ".tmp");
            std::ofstream(name) << n;
            std::error_code ignored;  // the lister may have it open
            fs::remove(name, ignored);
        }
    });
    std::map<std::string, int> outcomes;
    for (int run = 0; run < 300; ++run) {
        std::string failure = Add(folder / "src/*.*", folder / ("run" + std::to_string(run) + ".zip"), false);
        if (failure.starts_with("Cannot read " + (folder / "src/zz_")) && failure.ends_with(": No such file or directory"))
            failure = "a vanished file named";
        ++outcomes[failure];
    }
    stop = true;
    churn.join();
    for (const auto& [failure, count] : outcomes)
        EXPECT_TRUE(failure.empty() || failure == "a vanished file named") << count << " x " << failure;
}

TEST_F(ZipCtlTest, ADamagedLeftoverArchiveIsReportedAndNothingIsDeleted)
{
    folder.Write("src/a.log", "a");
    folder.Write("Day.zip", "this is not a zip archive at all, but somebody's file");
    const std::string failure = Add(folder / "src/*.*", folder / "Day.zip", true);
    EXPECT_TRUE(failure.starts_with("Cannot open the archive " + (folder / "Day.zip") + ": ")) << failure;
    EXPECT_EQ(FileBytes(folder / "Day.zip"), "this is not a zip archive at all, but somebody's file");
    EXPECT_TRUE(fs::exists(folder / "src/a.log"));
}

// Another user swaps a listed file for something else between the listing and the reading: the
// swapped name is neither archived nor deleted, nothing waits on it, and the rest goes on.
TEST_F(ZipCtlTest, AFileSwappedAfterTheListingIsSkipped)
{
    const std::string secret = folder.Write("root-only.txt", "the owner's eyes only");
    fs::permissions(secret, fs::perms::owner_read | fs::perms::owner_write);
    const std::map<std::string, std::function<std::string(const std::string&)>> swaps = {
        {"link to a private file", [&](const std::string& path) { return MakeSymlink(secret, path); }},
        {"FIFO", MakeFifo},
        {"link to an endless device", [](const std::string& path) { return MakeSymlink("/dev/zero", path); }},
    };
    for (const auto& [kind, plant] : swaps) {
        for (int level : {0, 6}) {
            SCOPED_TRACE(kind + " at level " + std::to_string(level));
            folder.Write("src/a.log", "kept in the archive");
            folder.Write("src/b.log", "to be swapped");
            std::string unplanted;
            onListed = [&, plant = plant] {
                fs::remove(folder / "src/b.log");
                unplanted = plant(folder / "src/b.log");
            };
            const std::string archive = folder / "Day.zip";

            EXPECT_EQ(Add(folder / "src/*.*", archive, true, level), "");
            if (!unplanted.empty())
                GTEST_SKIP() << unplanted;

            EXPECT_EQ(Entries(archive), (std::map<std::string, std::string> {{"a.log", "kept in the archive"}}));
            EXPECT_FALSE(fs::exists(folder / "src/a.log"));
            EXPECT_TRUE(fs::exists(fs::symlink_status(folder / "src/b.log")));
            EXPECT_EQ(FileBytes(secret), "the owner's eyes only");
            fs::remove_all(folder / "src");
            fs::remove(archive);
        }
    }
}

// The source folder is swapped for a link to another folder after the archive was checked: the
// deletion goes on in the folder that was archived, and nothing of the other folder goes.
TEST_F(ZipCtlTest, DeletesOnlyInTheFolderThatWasArchived)
{
    folder.Write("src/a.log", "archived");
    folder.Write("other/a.log", "root's file of that name");
    std::string unlinked;
    zip.OnMajorStatus = [&](TZipCtl::MajorStatus status) {
        if (status != TZipCtl::MajorStatus::ArchiveChecked)
            return;
        fs::rename(folder / "src", folder / "src.moved");
        unlinked = MakeSymlink(folder / "other", folder / "src");
    };

    EXPECT_EQ(Add(folder / "src/*.*", folder / "Day.zip", true), "");
    if (!unlinked.empty())
        GTEST_SKIP() << unlinked;

    EXPECT_EQ(Entries(folder / "Day.zip"), (std::map<std::string, std::string> {{"a.log", "archived"}}));
    EXPECT_EQ(FileBytes(folder / "other/a.log"), "root's file of that name");
    EXPECT_FALSE(fs::exists(folder / "src.moved/a.log"));
}

TEST_F(ZipCtlTest, NeverTakesTheFilesItIsToldToLeave)
{
    const std::string script = folder.Write("daily.txt", "the job's own script");
    folder.Write("a.log", "a");
    EXPECT_EQ(Add(folder / "*.*", folder / "Day.zip", true, 6, {script}), "");
    EXPECT_EQ(Entries(folder / "Day.zip"), (std::map<std::string, std::string> {{"a.log", "a"}}));
    EXPECT_EQ(FileBytes(script), "the job's own script");
}

// Every name is archived as the system spells it: on POSIX its bytes, UTF-8 or not; on Windows its
// UTF-16 in UTF-8, a name the ANSI code page has no place for too.
TEST_F(ZipCtlTest, KeepsEveryNameAsTheSystemSpellsIt)
{
#ifdef _WIN32
    const std::string folderName = "src\xe6\x97\xa5", name = "\xe6\x97\xa5\xe6\x9c\xac.log";  // Japanese
    const auto onDisk = [](const std::string& text) { return fs::path(std::u8string(text.begin(), text.end())); };
#else
    const std::string folderName = "src\xff", name = "caf\xe9.log";  // Latin-1, not UTF-8
    const auto onDisk = [](const std::string& text) { return fs::path(text); };
#endif
    // Plain strings, as the program is given them: on Windows a path's string comes back in UTF-8.
    const std::string source = folder.Path().string() + "/" + folderName + "/";
    fs::create_directory(onDisk(source));
    std::ofstream(onDisk(source + name), std::ios::binary) << "bytes";
    EXPECT_EQ(Add(source + "*.*", folder / "Day.zip", true), "");
    EXPECT_EQ(Entries(folder / "Day.zip"), (std::map<std::string, std::string> {{name, "bytes"}}));
    EXPECT_FALSE(fs::exists(onDisk(source + name)));
}

}  // namespace
