#include "frame/TerminalProgress.h"

#include <gtest/gtest.h>
#include <sstream>

namespace {

using namespace std::chrono_literals;

class TerminalProgressTest : public testing::Test {
protected:
    TerminalProgress MakeProgress()
    {
        return TerminalProgress(out, [this] { return now; });
    }
    std::chrono::steady_clock::time_point now {};
    std::ostringstream out;
};

TEST_F(TerminalProgressTest, ARunDoneWithinASecondShowsNothing)
{
    TerminalProgress progress = MakeProgress();
    now += 900ms;
    progress.Show({3, 3000000, 3, 3000000});
    progress.Finish();
    EXPECT_EQ(out.str(), "");
}

TEST_F(TerminalProgressTest, ALongRunShowsFilesBytesAndRateOnOneLineAFewTimesASecond)
{
    TerminalProgress progress = MakeProgress();
    now += 2s;
    progress.Show({1, 4000000, 3, 12000000});
    now += 100ms;
    progress.Show({2, 8000000, 3, 12000000});  // too soon after the last: not shown
    now += 100ms;
    progress.Show({3, 12000000, 3, 12000000});  // the last is always shown
    progress.Finish();
    EXPECT_EQ(out.str(), "\rArchiving: 1 of 3 files, 4.0 MB of 12.0 MB, 2.0 MB/s\x1b[K"
                         "\rArchiving: 3 of 3 files, 12.0 MB of 12.0 MB, 5.5 MB/s\x1b[K\n");
}

}  // namespace
