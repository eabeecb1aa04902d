#include "WindowTestSupport.h"
#include "app/Application.h"
#include "app/CommandLine.h"
#include "failure/Failure.h"
#include "frame/EndProgram.h"
#include "frame/FailureFrame.h"
#include "frame/LastResort.h"
#include "ui/Dialogs.h"
#include "ui/uOrvandel.h"

#include <QApplication>
#include <gtest/gtest.h>

namespace {

class StartupTest : public WindowTest {
protected:
    ScratchFolder folder;
};

TEST_F(StartupTest, AFailedBatchRunShowsTheErrorBoxAndThenTheStartWindow)
{
    TStartForm form(CreateZipCtl, folder / "missing.txt");
    EXPECT_EQ(dialogs.errors, std::vector<std::string> {"Kestrune: File not found."});
    EXPECT_EQ(dialogs.windowsVisibleAtError, 0);  // the box comes before any window
    EXPECT_FALSE(EndRequested());
    EXPECT_TRUE(form.BatchJobFailed());  // the program ends with 1, whoever pressed OK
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
    EXPECT_FALSE(form.BatchJobFailed());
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

TEST(CommandLine, TheScriptPathIsTheFirstArgumentThatIsNeitherEmptyNorAnOption)
{
    struct Case {
        std::vector<std::string> arguments;
        std::string scriptPath;
        bool dryRun;
        bool verbose;
    };
    const Case cases[] = {
        {{}, "", false, false},
        {{""}, "", false, false},
        {{"", "daily.txt"}, "daily.txt", false, false},
        {{"my scripts/daily.txt", "extra"}, "my scripts/daily.txt", false, false},
        {{"-n", "daily.txt"}, "daily.txt", true, false},
        {{"daily.txt", "--verbose"}, "daily.txt", false, true},  // options may follow the path
        {{"-nv", "", "daily.txt"}, "daily.txt", true, true},
        {{"--dry", "daily.txt"}, "daily.txt", true, false},  // an unambiguous abbreviation
        {{"--", "-x.txt", "-v"}, "-x.txt", false, false},
        {{"-v", "--", "", "--help"}, "--help", false, true},
        {{"-"}, "-", false, false},
    };
    for (const Case& c : cases) {
        const CommandLine command = ParseCommandLine(c.arguments);
        EXPECT_EQ(command.request, CommandLine::Request::Run) << testing::PrintToString(c.arguments);
        EXPECT_EQ(command.scriptPath, c.scriptPath) << testing::PrintToString(c.arguments);
        EXPECT_EQ(command.dryRun, c.dryRun) << testing::PrintToString(c.arguments);
        EXPECT_EQ(command.verbose, c.verbose) << testing::PrintToString(c.arguments);
    }
}

TEST(CommandLine, HelpVersionAndUnknownOptionsAreRequestsOfTheirOwn)
{
    using Request = CommandLine::Request;
    EXPECT_EQ(ParseCommandLine({"daily.txt", "-h"}).request, Request::Help);
    EXPECT_EQ(ParseCommandLine({"--help"}).request, Request::Help);
    EXPECT_EQ(ParseCommandLine({"-V"}).request, Request::Version);
    EXPECT_EQ(ParseCommandLine({"--version"}).request, Request::Version);
    testing::internal::CaptureStderr();  // getopt's own message, checked with the real binary
    EXPECT_EQ(ParseCommandLine({"--frobnicate", "daily.txt"}).request, Request::UsageError);
    EXPECT_EQ(ParseCommandLine({"-x"}).request, Request::UsageError);
    EXPECT_EQ(ParseCommandLine({"--ver"}).request, Request::UsageError);  // --version or --verbose?
    EXPECT_EQ(ParseCommandLine({"--help=yes"}).request, Request::UsageError);
    testing::internal::GetCapturedStderr();
}

TEST(LastResort, AControlThatCannotBeCreatedEndsTheProgramWithExitCode1)
{
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    qunsetenv("QT_QPA_PLATFORM");  // as under cron: no display
    char program[] = "Orvandel";
    char script[] = "never-read.txt";
    char* argv[] = {program, script, nullptr};
    testing::internal::CaptureStderr();
    const int code =
        RunProgram(2, argv, []() -> std::unique_ptr<TZipCtl> { throw std::runtime_error("The Zip control is not available"); });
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
