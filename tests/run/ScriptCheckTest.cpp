#include "run/ScriptCheck.h"

#include "FailureOf.h"
#include "TempFolder.h"
#include "script/Period.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono;

namespace {

const local_seconds fifthOfMarch2024 = local_days(2024y / March / 5) + hours(14);

// A script's lines ended by CR LF, as a run reads them.
std::string Script(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines)
        text += line + "\r\n";
    return text;
}

const std::vector<std::string> soundJob = {"journals/", "6", "Day", "archive/", "After", "Day", "-1", "Delete"};

// The check of a script in the scratch folder, the current one for the test's time.
class ScriptCheckTest : public testing::Test {
protected:
    void SetUp() override
    {
        previous_ = fs::current_path();
        fs::current_path(folder_.Path());
        SoundFolders();
    }
    void TearDown() override { fs::current_path(previous_); }

    // The sound job's folders, and nothing else beside its script.
    void SoundFolders() const
    {
        for (const char* made : {"journals", "archive", ".Day.zip.lock", "Day.zip"})
            fs::remove_all(made);
        fs::create_directory("archive");
        folder_.Write("journals/till.log", "12:00 lunch\n");
    }

    // What the check of `script` says, and the run's failure it ends with ("" when none).
    std::string Check(const std::string& script, std::string& failure) const
    {
        folder_.Write("job.txt", script);
        std::ostringstream out;
        failure = FailureOf([&] { CheckScript("job.txt", out, fifthOfMarch2024); });
        return out.str();
    }

    TempFolder folder_;

private:
    fs::path previous_;
};

// A failure among the run's checks is told on the line of the script it belongs to, where that line
// stands in the file: in the last block of eight lines, which is the one that counts.
TEST_F(ScriptCheckTest, EachStepsFailureIsToldOnTheLineItBelongsTo)
{
    const struct {
        const char* what;
        std::function<void()> make;
        std::vector<std::string> lines;
        size_t line;  // in a script of one block
        const char* at;
    } cases[] = {
        {"the destination missing", [] { fs::remove("archive"); }, soundJob, 4, "the destination archive/Day_2024_03_04.zip"},
        {"the lock not a file", [] { fs::create_directory(".Day.zip.lock"); }, soundJob, 3,
         "the job's lock beside the working archive Day.zip"},
        {"a damaged leftover", [this] { folder_.Write("Day.zip", "no archive"); }, soundJob, 3, "the working archive Day.zip"},
        {"the source missing", [] { fs::remove_all("journals"); }, soundJob, 1, "the source"},
        {"a damaged target", [this] { folder_.Write("archive/Day_2024_03_04.zip", "no archive"); }, soundJob, 4,
         "the target archive/Day_2024_03_04.zip"},
        {"Days no number",
         [] {},
         {"journals/", "6", "Day", "archive/", "After", "Day", "yesterday", "Delete"},
         7,
         "the Days line"},
        {"Days past the year 9999",
         [] {},
         {"journals/", "6", "Day", "archive/", "After", "Day", "2913110", "Delete"},
         7,
         "the Days line"},
        {"a factor no number",
         [] {},
         {"journals/", "6x", "Day", "archive/", "After", "Day", "-1", "Delete"},
         2,
         "the compression factor"},
    };
    for (const auto& c : cases)
        for (const size_t blocksBefore : {0u, 1u}) {
            SCOPED_TRACE(std::string(c.what) + (blocksBefore ? ", after a block that does not count" : ""));
            c.make();
            std::vector<std::string> lines = blocksBefore ? soundJob : std::vector<std::string>();
            lines.insert(lines.end(), c.lines.begin(), c.lines.end());
            std::string failure;
            const std::string said = Check(Script(lines), failure);
            EXPECT_NE(failure, "");
            const std::string warning = "warning: line " + std::to_string(c.line + 8 * blocksBefore) + ": a run fails here, at " +
                                        c.at + "; the reason follows on standard error\n";
            EXPECT_NE(said.find(warning), std::string::npos) << said;
            EXPECT_EQ(said.find("a run fails here"), said.rfind("a run fails here")) << said;  // on one line only
            SoundFolders();
        }
}

// Every Period of the table is a word of its line; any other spelling is warned of, naming them all,
// by the check and by every run.
TEST(ScriptWords, EveryPeriodOfTheTableIsAWordOfItsLine)
{
    JobReading reading;
    for (size_t i = 0; i < reading.text.lines.size(); ++i) {
        reading.text.lines[i].number = i + 1;
        reading.text.lines[i].present = true;
    }
    reading.text.lines[4].text = "After";
    reading.text.lines[7].text = "Leave";
    std::string listed;
    for (const PeriodRow& row : Periods()) {
        reading.text.lines[5].text = row.word;
        EXPECT_EQ(WordsSpelledOtherwise(reading), std::vector<std::string>()) << row.word;
        listed += std::string(listed.empty() ? "" : ", ") + row.word;
    }
    const size_t last = listed.rfind(", ");
    listed.replace(last, 2, " or ");
    for (const char* other : {"day", "Day ", "Week", ""}) {
        reading.text.lines[5].text = other;
        EXPECT_EQ(WordsSpelledOtherwise(reading),
                  std::vector<std::string>({"line 6: \"" + std::string(other) + "\" is not spelled " + listed +
                                            " (case and blanks count): read as Day"}));
    }
}

}  // namespace
