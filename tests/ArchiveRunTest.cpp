#include "run/ArchiveRun.h"

#include "FailureOf.h"
#include "TempFolder.h"
#include "Unzip.h"
#include "control/WideText.h"
#include "control/ZipCtl.h"
#include "failure/Failure.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <optional>
#include <zip.h>
#include <zlib.h>

using namespace ZipCtlLib;

namespace {

// Records every property put; refuses the put of one dispatch id when told to.
class RecordingZipCtl : public IZipCtl {
public:
    struct Put {
        DispId id;
        Variant value;
        bool operator==(const Put&) const = default;
    };

    HResult PutProperty(DispId id, const Variant& value, ExcepInfo& excep) override
    {
        puts.push_back({id, value});
        if (refuseId && *refuseId == id && (!refuseValue || *refuseValue == value)) {
            excep = refusal;
            return refuseStatus;
        }
        return S_Ok;
    }

    std::vector<Put> puts;
    std::optional<DispId> refuseId;
    std::optional<Variant> refuseValue;
    HResult refuseStatus = DispE_Exception;
    ExcepInfo refusal;
};

void PrintTo(const RecordingZipCtl::Put& put, std::ostream* os)
{
    *os << "put " << put.id << " = ";
    if (const auto* text = std::get_if<std::u16string>(&put.value))
        *os << "wide \"" << std::string(text->begin(), text->end()) << '"';
    else if (const auto* number = std::get_if<int16_t>(&put.value))
        *os << "int16 " << *number;
    else
        *os << "bool16 " << std::get<VariantBool>(put.value).value;
}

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
        return FailureOf([&] {
            RunArchive(
                ScriptPath(script), zip, [this] { ended = true; }, [] { return Now; });
        });
    }

    // The dated name the script stores into.
    std::string Target() { return PlanJob(ScriptPath(), Now).target; }

    static constexpr std::chrono::local_seconds Now =
        std::chrono::local_days {std::chrono::December / 15 / 2026} + std::chrono::hours {9};

    std::string ScriptPath(const std::string& script = "")
    {
        return script.empty() ? folder / "script.txt" : folder.Write("script.txt", script);
    }

    TempFolder folder;
    std::filesystem::path previous;
    RecordingZipCtl zip;
    bool ended = false;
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
    TZipCtl control;
    EXPECT_EQ(FailureOf([&] {
                  RunArchive(
                      ScriptPath(Script("journals/", c.factor, c.deleteLine)), control, [this] { ended = true; },
                      [] { return Now; });
              }),
              "");
    EXPECT_TRUE(ended);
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
    TZipCtl control;
    EXPECT_EQ(FailureOf([&] {
                  RunArchive(
                      script, control, [this] { ended = true; }, [] { return Now; });
              }),
              "");
    EXPECT_TRUE(std::filesystem::exists(script));
    EXPECT_FALSE(std::filesystem::exists("journals/till.log"));
    int error = 0;
    zip_t* archive = zip_open(PlanJob(script, Now).target.c_str(), ZIP_RDONLY, &error);
    ASSERT_NE(archive, nullptr);
    EXPECT_EQ(zip_get_num_entries(archive, 0), 1);
    EXPECT_GE(zip_name_locate(archive, "till.log", 0), 0);
    zip_discard(archive);
}

TEST_F(ArchiveRunTest, AnEmptyLastBlockFailsOnTheEmptyDaysBeforeTheControlIsTouched)
{
    EXPECT_EQ(Run(Script("/journals/", "3", "Delete") + "\r\n"), "'' is not a valid integer value");
    EXPECT_TRUE(zip.puts.empty());
    EXPECT_FALSE(ended);
}

TEST_F(ArchiveRunTest, AnUnreadableScriptStopsBeforeTheControlIsTouched)
{
    EXPECT_EQ(Run(Script("/journals/", "7x", "Delete")), "Invalid numeric input");
    EXPECT_TRUE(zip.puts.empty());
    EXPECT_FALSE(ended);
}

TEST_F(ArchiveRunTest, ARefusalStopsTheRunAtThatPutWithItsTrimmedDescription)
{
    zip.refuseId = DispZIPFile;
    zip.refusal.description = "Cannot open the archive Day.zip: Read-only file system. \r\n";
    EXPECT_EQ(Run(Script("/journals/", "3", "Delete")), "Cannot open the archive Day.zip: Read-only file system");
    ASSERT_EQ(zip.puts.size(), 4u);
    EXPECT_EQ(zip.puts.back().id, DispZIPFile);
    EXPECT_FALSE(ended);
}

TEST_F(ArchiveRunTest, OriginalsAreDeletedOnlyOnceStoredAndAFailureToDeleteIsReportedAfterwards)
{
    folder.Write("Day.zip", std::string("PK\x05\x06", 4) + std::string(18, '\0'));  // as the control left it
    zip.refuseId = DispAction;
    zip.refuseValue = int16_t {5};
    zip.refusal = {"Cannot delete /journals/a.log: Permission denied.", ZipE_OriginalsKept};
    EXPECT_EQ(Run(Script("/journals/", "3", "Delete")), "Cannot delete /journals/a.log: Permission denied");
    EXPECT_EQ(zip.puts.back(), (RecordingZipCtl::Put {DispAction, int16_t {5}}));
    EXPECT_TRUE(std::filesystem::is_regular_file(Target()));
    EXPECT_FALSE(std::filesystem::exists("Day.zip"));
    EXPECT_FALSE(ended);
}

TEST_F(ArchiveRunTest, NothingIsDeletedWhenNothingWasArchivedOrTheJobLeavesTheOriginals)
{
    EXPECT_EQ(Run(Script("/journals/", "3", "Delete")), "");
    EXPECT_EQ(zip.puts.back(), (RecordingZipCtl::Put {DispAction, int16_t {4}}));
    folder.Write("Day.zip", std::string("PK\x05\x06", 4) + std::string(18, '\0'));
    EXPECT_EQ(Run(Script("/journals/", "3", "Leave")), "");
    EXPECT_EQ(zip.puts.back(), (RecordingZipCtl::Put {DispAction, int16_t {4}}));
    EXPECT_TRUE(std::filesystem::is_regular_file(Target()));
}

struct RefusalCase {
    HResult status;
    const char* description;
    HResult scode;
    const char* expected;
};

TEST(DescribeRefusal, UsesTheControlsTextOrTheStatusText)
{
    const RefusalCase cases[] = {
        {DispE_Exception, "Disk full...", 0, "Disk full"},
        {DispE_Exception, "", DispE_TypeMismatch, "Type mismatch"},
        {DispE_Exception, " . ", 0, "Exception occurred"},
        {DispE_MemberNotFound, "ignored", 0, "Member not found"},
        {1, "", 0, "OLE error 00000001"},
        {static_cast<HResult>(0x800A0001u), "", 0, "OLE error 800a0001"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DescribeRefusal(c.status, ExcepInfo {c.description, c.scode}), c.expected) << c.expected;
}

}  // namespace
