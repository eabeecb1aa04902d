#include "run/ArchiveRun.h"

#include "FailureOf.h"
#include "TempFolder.h"
#include "Unzip.h"
#include "control/ZipCtl.h"
#include "failure/Failure.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>
#include <zip.h>
#include <zlib.h>

namespace {

std::string Script(const std::string& source, const std::string& factor, const std::string& deleteLine,
                   const std::string& days = "-1")
{
    return source + "\r\n" + factor + "\r\nDay\r\ndest/\r\nBefore\r\nDay\r\n" + days + "\r\n" + deleteLine + "\r\n";
}

class ArchiveRunTest : public testing::Test {
protected:
    // Runs in the scratch folder, where the working archive would be.
    void SetUp() override
    {
        previous = std::filesystem::current_path();
        std::filesystem::current_path(folder.Path());
        std::filesystem::create_directory("dest");
    }
    void TearDown() override { std::filesystem::current_path(previous); }

    std::string Run(const std::string& script)
    {
        return FailureOf([&] { outcome = RunArchive(ScriptPath(script), zip, [] { return Now; }); });
    }

    // The dated name the script stores into.
    std::string Target() { return TargetOf(JobOf(ReadJob(ScriptPath())), Now); }

    static constexpr std::chrono::local_seconds Now =
        std::chrono::local_days {std::chrono::December / 15 / 2026} + std::chrono::hours {9};

    std::string ScriptPath(const std::string& script = "")
    {
        return script.empty() ? folder / "script.txt" : folder.Write("script.txt", script);
    }

    TempFolder folder;
    std::filesystem::path previous;
    TZipCtl zip;
    RunOutcome outcome;
};

// What the script asks for, as it comes out of the real control: the archive stored at the dated
// name, its entries compressed or not, the originals gone or kept.
struct ScriptCase {
    const char* factor;
    const char* deleteLine;
    bool deflated;
    bool deleted;
};

const ScriptCase scriptCases[] = {
    {"12", "Delete", true, true},  // above 9: the highest level
    {"-3", "delete", false, false},  // below 0: stored; only "Delete" deletes
    {"$C", "", true, false},  // hexadecimal, as the number rule reads it
    {"0", "Delete ", false, false},  // a trailing blank is not "Delete"
    {"5", "Leave", true, false},
};

class ScriptThroughTheControlTest : public ArchiveRunTest, public testing::WithParamInterface<ScriptCase> {};

TEST_P(ScriptThroughTheControlTest, StoresTheArchiveTheScriptAsksFor)
{
    const auto& c = GetParam();
    const std::string journal = std::string(4000, 'j');
    folder.Write("journals/till.log", journal);
    EXPECT_EQ(Run(Script("journals/", c.factor, c.deleteLine)), "");
    EXPECT_EQ(outcome.target, Target());
    ASSERT_EQ(outcome.archived.size(), 1u);
    EXPECT_EQ(outcome.archived[0].path, "journals/till.log");
    EXPECT_EQ(outcome.deletion.deleted, c.deleted ? std::vector<std::string> {"journals/till.log"} : std::vector<std::string> {});
    EXPECT_EQ(std::filesystem::exists("journals/till.log"), !c.deleted);
    EXPECT_FALSE(std::filesystem::exists("Day.zip"));  // stored, then removed
    EXPECT_EQ(UnzipTest(Target()), 0);  // another reader's verdict
    int error = 0;
    zip_t* archive = zip_open(Target().c_str(), ZIP_RDONLY, &error);
    ASSERT_NE(archive, nullptr);
    zip_stat_t st;
    ASSERT_EQ(zip_stat(archive, "till.log", 0, &st), 0);
    EXPECT_EQ(st.size, journal.size());
    EXPECT_EQ(st.crc, crc32(0, reinterpret_cast<const Bytef*>(journal.data()), static_cast<uInt>(journal.size())));
    EXPECT_EQ(st.comp_method, c.deflated ? ZIP_CM_DEFLATE : ZIP_CM_STORE);
    zip_discard(archive);
}

INSTANTIATE_TEST_SUITE_P(Table, ScriptThroughTheControlTest, testing::ValuesIn(scriptCases));

TEST_F(ArchiveRunTest, AScriptInTheSourceFolderIsNeitherArchivedNorDeleted)
{
    folder.Write("journals/till.log", "58.40");
    const std::string script = folder.Write("journals/daily.txt", Script("journals/", "6", "Delete"));
    EXPECT_EQ(FailureOf([&] { outcome = RunArchive(script, zip, [] { return Now; }); }), "");
    EXPECT_TRUE(std::filesystem::exists(script));
    EXPECT_FALSE(std::filesystem::exists("journals/till.log"));
    int error = 0;
    zip_t* archive = zip_open(outcome.target.c_str(), ZIP_RDONLY, &error);
    ASSERT_NE(archive, nullptr);
    EXPECT_EQ(zip_get_num_entries(archive, 0), 1);
    EXPECT_GE(zip_name_locate(archive, "till.log", 0), 0);
    zip_discard(archive);
}

TEST_F(ArchiveRunTest, AScriptThatCannotBeReadWhollyStopsBeforeAnythingIsTouched)
{
    folder.Write("journals/till.log", "58.40");
    EXPECT_EQ(Run(Script("journals/", "3", "Delete") + "\r\n"), "'' is not a valid integer value");  // an empty last block
    EXPECT_EQ(Run(Script("journals/", "7x", "Delete")), "Invalid numeric input");
    EXPECT_EQ(Run("journals/\r\nx\r\n" + Script("journals/", "3", "Delete")), "Invalid numeric input");  // any block's factor
    EXPECT_TRUE(std::filesystem::exists("journals/till.log"));
    EXPECT_FALSE(std::filesystem::exists("Day.zip"));
    EXPECT_FALSE(std::filesystem::exists(".Day.zip.lock"));
}

TEST_F(ArchiveRunTest, AQuietDayStoresNothingAndALeftoverAloneIsStored)
{
    std::filesystem::create_directory("journals");
    EXPECT_EQ(Run(Script("journals/", "3", "Delete")), "");
    EXPECT_EQ(outcome.target, "");
    folder.Write("Day.zip", std::string("PK\x05\x06", 4) + std::string(18, '\0'));  // an archive of no entries
    EXPECT_EQ(Run(Script("journals/", "3", "Leave")), "");
    EXPECT_EQ(outcome.target, Target());
    EXPECT_TRUE(outcome.archived.empty());
    EXPECT_TRUE(std::filesystem::is_regular_file(Target()));
    EXPECT_FALSE(std::filesystem::exists("Day.zip"));
}

// The control tells each stage as it is reached: the working archive written under a temporary name,
// then checked under its own, then stored, and only then the journal deleted.
TEST_F(ArchiveRunTest, TheControlReportsEachStageWhenItIsReached)
{
    folder.Write("journals/till.log", "58.40\n");
    std::vector<std::string> seen;
    zip.OnMajorStatus = [&](TZipCtl::MajorStatus status) {
        const auto here = [](const std::string& path) { return std::filesystem::exists(path) ? "+" : "-"; };
        seen.push_back(std::to_string(static_cast<int>(status)) + " working" + here("Day.zip") + " target" + here(Target()) +
                       " journal" + here("journals/till.log"));
    };
    EXPECT_EQ(Run(Script("journals/", "6", "Delete")), "");
    EXPECT_EQ(seen, (std::vector<std::string> {"0 working- target- journal+", "1 working+ target- journal+",
                                               "2 working+ target+ journal+", "3 working+ target+ journal-"}));
}

// The archive written and checked is the one stored: a file put at the working archive's name after
// the check, by whoever may write the working folder, is neither stored nor taken for it.
TEST_F(ArchiveRunTest, TheStoreTakesTheArchiveItCheckedNotWhatItsNameHoldsByThen)
{
    folder.Write("journals/till.log", "58.40\n");
    folder.Write("old.zip", std::string("PK\x05\x06", 4) + std::string(18, '\0'));
    bool swapped = false;
    zip.OnMajorStatus = [&](TZipCtl::MajorStatus status) {
        std::error_code refused;  // Windows renames nothing over a file that is open
        if (status == TZipCtl::MajorStatus::ArchiveChecked)
            std::filesystem::rename("old.zip", "Day.zip", refused);  // swapped in between the check and the store
        swapped = swapped || (status == TZipCtl::MajorStatus::ArchiveChecked && !refused);
    };
    EXPECT_EQ(Run(Script("journals/", "6", "Delete")), "");
    EXPECT_EQ(outcome.deletion.deleted, std::vector<std::string> {"journals/till.log"});
    EXPECT_EQ(UnzipTest(Target()), 0);
    int error = 0;
    zip_t* archive = zip_open(Target().c_str(), ZIP_RDONLY, &error);
    ASSERT_NE(archive, nullptr);
    EXPECT_EQ(zip_get_num_entries(archive, 0), 1);
    EXPECT_GE(zip_name_locate(archive, "till.log", 0), 0);
    zip_discard(archive);
    EXPECT_EQ(std::filesystem::exists("Day.zip"), swapped);  // not the stored file: left as it is
}

}  // namespace
