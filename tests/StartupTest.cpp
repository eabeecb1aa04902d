#include "TempFolder.h"
#include "WindowTestSupport.h"
#include "app/Application.h"
#include "frame/EndProgram.h"
#include "frame/FailureFrame.h"
#include "ui/Dialogs.h"
#include "ui/uOrvandel.h"

#include <QApplication>
#include <gtest/gtest.h>

namespace {

class StartupTest : public WindowTest {
protected:
    TempFolder folder;
};

TEST_F(StartupTest, AFailedBatchRunShowsTheErrorBoxAndThenTheStartWindow)
{
    TStartForm form(CreateZipCtl, folder / "missing.txt");
    EXPECT_EQ(dialogs.errors, std::vector<std::string> {"Kestrune: File not found."});
    EXPECT_EQ(dialogs.windowsVisibleAtError, 0);  // the box comes before any window
    EXPECT_FALSE(EndRequested());
}

TEST_F(StartupTest, ABadCompressionFactorIsReportedInTheErrorBox)
{
    TStartForm form(CreateZipCtl, folder.Write("bad.txt", "src/\r\n7x\r\n"));
    EXPECT_EQ(dialogs.errors, std::vector<std::string> {"Kestrune: Invalid numeric input."});
}

TEST_F(StartupTest, WithoutAScriptNothingRunsAndNothingEnds)
{
    TStartForm form(CreateZipCtl, "");
    EXPECT_TRUE(dialogs.NothingShown());
    EXPECT_FALSE(EndRequested());
}

TEST(FailureFrame, AppendsAFullStopOnlyAfterCharactersBeyondIt)
{
    EXPECT_EQ(WithFullStop("File not found"), "File not found.");
    EXPECT_EQ(WithFullStop("I/O error 112"), "I/O error 112.");
    EXPECT_EQ(WithFullStop("Done."), "Done.");
    EXPECT_EQ(WithFullStop("Why?"), "Why?.");  // "?" sorts after "." as letters do
    EXPECT_EQ(WithFullStop("'x' is bad)"), "'x' is bad)");  // ')' sorts before '.'
    EXPECT_EQ(WithFullStop("a,"), "a,");
    EXPECT_EQ(WithFullStop(""), "");
}

TEST(EndRequest, EndsTheEventLoopAsSoonAsItStarts)
{
    ResetEndRequest();
    EndProgram();  // before the loop runs, as after a batch run
    EXPECT_TRUE(EndRequested());
    EXPECT_EQ(QApplication::exec(), 0);
    ResetEndRequest();
}

TEST(CommandLine, TakesTheFirstArgumentThatIsNotEmpty)
{
    EXPECT_EQ(ScriptPathArgument({}), "");
    EXPECT_EQ(ScriptPathArgument({""}), "");
    EXPECT_EQ(ScriptPathArgument({"", "daily.txt"}), "daily.txt");
    EXPECT_EQ(ScriptPathArgument({"my scripts/daily.txt", "extra"}), "my scripts/daily.txt");
}

TEST(LastResort, AControlThatCannotBeCreatedEndsTheProgramWithExitCode1)
{
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    qunsetenv("QT_QPA_PLATFORM");  // as under cron: no display
    char program[] = "Orvandel";
    char script[] = "never-read.txt";
    char* argv[] = {program, script, nullptr};
    testing::internal::CaptureStderr();
    const int code = RunProgram(2, argv, []() -> std::unique_ptr<ZipCtlLib::IZipCtl> {
        throw std::runtime_error("The Zip control is not available");
    });
    const std::string printed = testing::internal::GetCapturedStderr();
    qputenv("QT_QPA_PLATFORM", platform);
    EXPECT_EQ(code, 1);
    EXPECT_TRUE(printed.starts_with("Exception std::runtime_error in module Orvandel at ")) << printed;
    EXPECT_TRUE(printed.ends_with("\nThe Zip control is not available.\n")) << printed;
}

TEST(LastResort, NamesTheKindTheModuleAndTheDescription)
{
    const std::string text = LastResortText(std::runtime_error("The Zip control is not available"), "Orvandel");
    EXPECT_TRUE(text.starts_with("Exception std::runtime_error in module Orvandel at ")) << text;
    EXPECT_TRUE(text.ends_with(".\nThe Zip control is not available.")) << text;
    EXPECT_TRUE(LastResortText(std::runtime_error(""), "Orvandel").ends_with(".\n"));
}

}  // namespace
