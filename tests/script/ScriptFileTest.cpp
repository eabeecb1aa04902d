#include "script/ScriptFile.h"

#include "FailureOf.h"
#include "TempFolder.h"
#include "failure/Failure.h"
#include "os/Error.h"
#include "script/NumberRule.h"

#include <array>
#include <cerrno>
#include <gtest/gtest.h>
#include <string>
#include <utility>

namespace {

const TScriptSettings editorDefaults {"Source Path", 3, "Save", "Destination Path", "After", "Day", "-1", "Delete"};

const std::string editorDefaultFile = "Source Path\r\n3\r\nSave\r\nDestination Path\r\nAfter\r\nDay\r\n-1\r\nDelete\r\n";

struct ScriptCase {
    const char* name;
    std::string bytes;
    TScriptSettings expected;
};

const ScriptCase scriptCases[] = {
    {"editor defaults", editorDefaultFile, editorDefaults},
    {"number after blanks",
     "src/\r\n   7\r\nDay\r\nd/\r\nAfter\r\nDay\r\n-1\r\nLeave\r\n",
     {"src/", 7, "Day", "d/", "After", "Day", "-1", "Leave"}},
    {"number followed by words",
     "src/\r\n7 and more words\r\nDay\r\nd/\r\nAfter\r\nDay\r\n-1\r\nLeave\r\n",
     {"src/", 7, "Day", "d/", "After", "Day", "-1", "Leave"}},
    {"hex factor",
     "s\r\n$C\r\nn\r\np\r\nBefore\r\nYear\r\n+2\r\nDelete\r\n",
     {"s", 12, "n", "p", "Before", "Year", "+2", "Delete"}},
    {"0x factor",
     "s\r\n0xC\r\nn\r\np\r\nBefore\r\nYear\r\n+2\r\nDelete\r\n",
     {"s", 12, "n", "p", "Before", "Year", "+2", "Delete"}},
    {"empty second line shifts the fields",
     "src/\r\n\r\n5 rest of line\r\nName\r\nd/\r\nAfter\r\nDay\r\n-1\r\n",
     {"src/", 5, "Name", "d/", "After", "Day", "-1", ""}},
    {"extra blank line makes an empty second block", editorDefaultFile + "\r\n", {"", 0, "", "", "", "", "", ""}},
    {"sixteen lines: the second block wins",
     editorDefaultFile + "b/\r\n9\r\nYear\r\ny/\r\nBefore\r\nYear\r\n0\r\nLeave\r\n",
     {"b/", 9, "Year", "y/", "Before", "Year", "0", "Leave"}},
    {"LF-only lines are one line",
     "src/\n3\nDay\nd/\nAfter\nDay\n-1\nDelete\n",
     {"src/\n3\nDay\nd/\nAfter\nDay\n-1\nDelete\n", 0, "", "", "", "", "", ""}},
    {"Ctrl-Z ends the file", editorDefaultFile + "\x1a" + "b/\r\n9\r\n", editorDefaults},
    {"Ctrl-Z inside a line", "src/\x1a\r\n3\r\n", {"src/", 0, "", "", "", "", "", ""}},
    {"empty file", "", {"", 0, "", "", "", "", "", ""}},
    {"missing last lines read as empty", "s\r\n4\r\nn\r\n", {"s", 4, "n", "", "", "", "", ""}},
    {"no CR LF after the last line",
     "s\r\n4\r\nn\r\np\r\nAfter\r\nDay\r\n-1\r\nDelete",
     {"s", 4, "n", "p", "After", "Day", "-1", "Delete"}},
    {"a lone CR ends a line too", "s\r4\rn\rp\rAfter\rDay\r-1\rDelete\r", {"s", 4, "n", "p", "After", "Day", "-1", "Delete"}},
    {"texts are kept as they are",
     " s \r\n1\r\n Day\r\nc:\\x\\\r\nbefore\r\nmonth\r\n -1\r\ndelete \r\n",
     {" s ", 1, " Day", "c:\\x\\", "before", "month", " -1", "delete "}},
    {"number longer than 32 bytes is cut", "s\r\n" + std::string(32, '0') + "7\r\nn\r\n", {"s", 0, "n", "", "", "", "", ""}},
};

void PrintTo(const ScriptCase& c, std::ostream* os)
{
    *os << c.name;
}

class ParseScriptTest : public testing::TestWithParam<ScriptCase> {};

TEST_P(ParseScriptTest, ReadsTheLastBlock)
{
    EXPECT_EQ(ParseScript(GetParam().bytes), GetParam().expected);
}

// What a check shows line by line is what a run reads.
TEST_P(ParseScriptTest, ReadsTheSameValuesLineByLine)
{
    const std::array<ScriptLine, 8> lines = ParseScriptText(GetParam().bytes).lines;
    const TScriptSettings& expected = GetParam().expected;
    const std::string* texts[] = {&expected.Sourcepath, nullptr,          &expected.Destname, &expected.Destpath,
                                  &expected.Position,   &expected.Period, &expected.Days,     &expected.Delete};
    for (size_t k = 0; k < lines.size(); ++k) {
        if (texts[k]) {
            EXPECT_EQ(lines[k].text, *texts[k]) << "line of field " << k;
        }
    }
    EXPECT_EQ(lines[1].present ? ParseWholeNumber(lines[1].text).value_or(-1) : 0, expected.CompressionFactor);
}

INSTANTIATE_TEST_SUITE_P(Table, ParseScriptTest, testing::ValuesIn(scriptCases), [](const auto& info) {
    std::string name = info.param.name;
    for (char& c : name)
        if (!isalnum(static_cast<unsigned char>(c)))
            c = '_';
    return name;
});

TEST(ParseScriptText, NumbersEachValueByTheLineItStandsOn)
{
    struct Case {
        const char* name;
        std::string bytes;
        std::array<size_t, 8> numbers;
        size_t present;  // how many of the eight the file holds
    };
    const Case cases[] = {
        {"eight lines", editorDefaultFile, {1, 2, 3, 4, 5, 6, 7, 8}, 8},
        {"the second block", editorDefaultFile + editorDefaultFile, {9, 10, 11, 12, 13, 14, 15, 16}, 8},
        {"a factor after an empty line", "s\r\n\r\n5\r\nn\r\n", {1, 3, 4, 5, 6, 7, 8, 9}, 3},
        {"lone CRs", "s\r4\rn\rp\rAfter\rDay\r-1\rDelete\r", {1, 2, 3, 4, 5, 6, 7, 8}, 8},
        {"LF alone ends no line", "s\n4\nn\n", {1, 2, 3, 4, 5, 6, 7, 8}, 1},
        {"seven lines", "s\r\n4\r\nn\r\np\r\nAfter\r\nDay\r\n-1\r\n", {1, 2, 3, 4, 5, 6, 7, 8}, 7},
        {"an empty file", "", {1, 2, 3, 4, 5, 6, 7, 8}, 0},
    };
    for (const Case& c : cases) {
        const std::array<ScriptLine, 8> lines = ParseScriptText(c.bytes).lines;
        for (size_t k = 0; k < lines.size(); ++k) {
            EXPECT_EQ(lines[k].number, c.numbers[k]) << c.name << ", field " << k;
            EXPECT_EQ(lines[k].present, k < c.present) << c.name << ", field " << k;
        }
    }
}

TEST(ParseScript, RefusesAFactorThatIsNoNumber)
{
    for (const std::string bytes : {"s\r\n7x\r\nn\r\n", "s\r\n\r\nName here\r\n", "s\r\n-\r\n"}) {
        try {
            ParseScript(bytes);
            ADD_FAILURE() << "no failure for " << bytes;
        } catch (const InOutError& failure) {
            EXPECT_EQ(failure.Code(), 106);
            EXPECT_STREQ(failure.what(), "Invalid numeric input");
        }
    }
}

std::string ReadFailure(const std::string& path)
{
    return FailureOf([&] { ReadScript(path); });
}

TEST(ReadScript, ReadsAFileAndNamesWhyOneCannotBeRead)
{
    TempFolder folder;
    EXPECT_EQ(ReadScript(folder.Write("daily.txt", editorDefaultFile)), editorDefaults);
    EXPECT_EQ(ReadFailure(folder / "missing.txt"), "File not found");
    EXPECT_EQ(ReadFailure(folder / "no-such-folder/missing.txt"), "Invalid filename");
    EXPECT_EQ(ReadFailure(folder.Path().string()), "File access denied");
    EXPECT_EQ(ReadFailure(folder.Write("plain", "x") + "/below-a-file.txt"), "Invalid filename");
}

TEST(RaiseIoError, NamesTheErrorsItKnowsAndGivesTheNumberOfAnyOther)
{
    // An error without a description of its own gives the system's number for it (Windows' codes:
    // tests/windows/ErrorWordsTest.cpp).
    const std::pair<os::Error, std::string> cases[] = {
        {os::ErrorOf(os::Condition::AccessDenied, "open"), "File access denied"},
        {os::ErrorOf(os::Condition::TooManyOpen, "open"), "Too many open files"},
        {os::ErrorOf(os::Condition::NoSpace, "write"), "I/O error 112"},
        {os::ErrorOf(os::Condition::InUse, "open"), "I/O error 32"},
#ifndef _WIN32
        {{EROFS, "open"}, "File access denied"},
        {{ENFILE, "open"}, "Too many open files"},
        {{EDQUOT, "write"}, "I/O error 112"},
        {{ETXTBSY, "open"}, "I/O error 32"},
        {{EIO, "write"}, "I/O error 5"},
        {{ENAMETOOLONG, "open"}, "I/O error " + std::to_string(ENAMETOOLONG)},
#endif
    };
    for (const auto& [err, description] : cases)
        EXPECT_EQ(FailureOf([&err] { RaiseIoError(err, "/tmp/x.txt"); }), description) << err;
}

TEST(WriteScript, WritesEightLinesWithCrLfThatReadBack)
{
    TempFolder folder;
    const std::string path = folder.Write("script.txt", "an older, longer file that is replaced whole");
    WriteScript(path, {"Source Path", "3", "Save", "Destination Path", "After", "Day", "-1", "Delete"});
    EXPECT_EQ(FileBytes(path), editorDefaultFile);
    EXPECT_EQ(ReadScript(path), editorDefaults);
}

TEST(WriteScript, NamesWhyAFileCannotBeCreated)
{
    TempFolder folder;
    const auto failureOf = [](const std::string& path) { return FailureOf([&] { WriteScript(path, {}); }); };
    EXPECT_EQ(failureOf(folder.Path().string()), "File access denied");
    EXPECT_EQ(failureOf(folder / "missing/script.txt"), "Invalid filename");
}

}  // namespace
