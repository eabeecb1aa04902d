// The script file's cases that only POSIX can set up: FIFOs, devices, and permission bits that
// bind every user but root.
#include "FailureOf.h"
#include "TempFolder.h"
#include "script/ScriptFile.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string ReadFailure(const std::string& path)
{
    return FailureOf([&] { ReadScript(path); });
}

TEST(ReadScript, RefusesWhatIsNoScriptAtOnceWithoutReadingItWhole)
{
    TempFolder folder;
    const std::string fifo = folder / "fifo.txt";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);  // no writer: a blocking read would wait for ever
    const std::string large = folder.Write("large.txt", std::string((1u << 20) + 1, '\n'));
    EXPECT_EQ(ReadFailure(fifo), "The script file " + fifo + " is not a regular file");
    EXPECT_EQ(ReadFailure("/dev/zero"), "The script file /dev/zero is not a regular file");
    EXPECT_EQ(ReadFailure(large), "The script file " + large + " is larger than 1 MiB: it is no script");
    EXPECT_EQ(ReadFailure(folder.Write("full.txt", std::string(1u << 20, '\n'))), "");
}

TEST(WriteScript, AFolderThatMayNotBeWrittenIsAccessDeniedWithoutRoot)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "root writes through permission bits";
    TempFolder folder;
    std::filesystem::permissions(folder.Path(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    EXPECT_EQ(FailureOf([&] { WriteScript(folder / "script.txt", {}); }), "File access denied");
    std::filesystem::permissions(folder.Path(), std::filesystem::perms::owner_all);
}

}  // namespace
