#include "run/Preparation.h"

#include "FailureOf.h"
#include "TempFolder.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono;

// Steps by name in a failure's message.
void PrintTo(Step step, std::ostream* out)
{
    constexpr const char* names[] = {"Destination", "Lock", "Leftover", "Source", "Write", "Store", "Delete"};
    *out << names[static_cast<int>(step)];
}

namespace {

const local_seconds fifthOfMarch2024 = local_days(2024y / March / 5) + hours(14);

// A job whose working folder is the current one: the scratch folder, for the test's time.
class PreparationTest : public testing::Test {
protected:
    void SetUp() override
    {
        previous_ = fs::current_path();
        fs::current_path(folder_.Path());
        folder_.Write("job.txt", "the script");
        job_.scriptPath = "job.txt";
        job_.sourcepath = "journals/";
        job_.destname = "Day";
        job_.destpath = "archive/";
        job_.days = -1;
    }
    void TearDown() override { fs::current_path(previous_); }

    // The failure of the preparation in `mode` ("" when none) and the steps it began.
    std::string Prepared(RunMode mode, std::vector<Step>& steps) const
    {
        steps.clear();
        return FailureOf([&] { (void)Prepare(job_, fifthOfMarch2024, mode, [&](Step step) { steps.push_back(step); }); });
    }

    TempFolder folder_;
    Job job_;

private:
    fs::path previous_;
};

// Everything that can be found wrong before the first write is found in the run's order, the same
// for the run and for the dry run (and so the check): with many things wrong at once, the first
// failure named is the one of the earliest step, and mending it brings the next to light.
TEST_F(PreparationTest, ManyThingsWrongAtOnceFailAtTheFirstStepTheRunMeetsThemIn)
{
    fs::create_directory(".Day.zip.lock");  // the job's lock cannot be taken
    folder_.Write("Day.zip", "no archive at all");  // a damaged leftover
    // and neither the destination nor the source folder exists
    const struct {
        std::function<void()> mend;  // what the step before failed on
        Step failsAt;
        const char* failure;  // a part of it
    } ladder[] = {
        {[] {}, Step::Destination, "archive/"},
        {[] { fs::create_directory("archive"); }, Step::Lock, ".Day.zip.lock"},
        {[] { fs::remove(".Day.zip.lock"); }, Step::Leftover, "Day.zip"},
        {[] { fs::remove("Day.zip"); }, Step::Source, "journals"},
    };
    for (const auto& rung : ladder) {
        rung.mend();
        std::vector<Step> run, dryRun;
        const std::string failure = Prepared(RunMode::Run, run);
        SCOPED_TRACE(failure);
        EXPECT_NE(failure.find(rung.failure), std::string::npos);
        const std::string dryRunFailure = Prepared(RunMode::DryRun, dryRun);
        EXPECT_EQ(dryRunFailure, failure);
        ASSERT_FALSE(run.empty());
        EXPECT_EQ(run.back(), rung.failsAt);
        EXPECT_EQ(dryRun, run);
    }
    fs::create_directory("journals");
    std::vector<Step> steps;
    EXPECT_EQ(Prepared(RunMode::Run, steps), "");
    EXPECT_EQ(steps, (std::vector<Step> {Step::Destination, Step::Lock, Step::Leftover, Step::Source}));
}

// A run takes the job's lock and clears what a killed run of the job left; a dry run makes the same
// checks and leaves everything as it was.
TEST_F(PreparationTest, OnlyARunTakesTheLockAndClearsAKilledRunsTemporaries)
{
    fs::create_directory("archive");
    folder_.Write("journals/till.log", "12:00 lunch\n");
    folder_.Write(".Day.zip.orvandel-work-AbC123", "a killed run's");
    const PreparedRun dryRun = Prepare(job_, fifthOfMarch2024, RunMode::DryRun);
    EXPECT_FALSE(dryRun.lock.has_value());
    EXPECT_FALSE(fs::exists(".Day.zip.lock"));
    EXPECT_TRUE(fs::exists(".Day.zip.orvandel-work-AbC123"));
    ASSERT_EQ(dryRun.files.size(), 1u);
    EXPECT_EQ(dryRun.target, "archive/Day_2024_03_04.zip");

    const PreparedRun run = Prepare(job_, fifthOfMarch2024, RunMode::Run);
    EXPECT_TRUE(run.lock.has_value());
    EXPECT_TRUE(fs::exists(".Day.zip.lock"));
    EXPECT_FALSE(fs::exists(".Day.zip.orvandel-work-AbC123"));
    EXPECT_EQ(run.lock->RecordedScript(), "job.txt");
    EXPECT_EQ(run.files.size(), 1u);
}

}  // namespace
