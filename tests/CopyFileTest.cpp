/*
 * Checks CopyFileReplacing on real files in a temporary folder. Each copy goes through FailureOf,
 * which turns a thrown Failure into its text, so success and refusal are both plain string
 * comparisons. The tests then look at the disk itself: content, permissions and the number of
 * entries in the destination folder.
 */
#include "TempFolder.h"
#include "run/CopyFile.h"
#include "script/Failure.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

std::string FailureOf(const std::string& source, const std::string& target)
{
    try {
        CopyFileReplacing(source, target);
    } catch (const Failure& failure) {
        return failure.what();
    }
    return "";
}

TEST(CopyFileReplacing, ReplacesTheTargetWholeAndLeavesNoTemporaryFile)
{
    TempFolder folder;
    // 3 << 20 is 3,145,728 bytes against the five of "stale", so a copy that stopped early or kept
    // old content would differ.
    const std::string source = folder.Write("Day.zip", std::string(3 << 20, 'z'));
    const std::string target = folder.Write("dest/Day_2024_03_04.zip", "stale");
    fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

    EXPECT_EQ(FailureOf(source, target), "");

    EXPECT_EQ(ReadBytes(target), ReadBytes(source));
    EXPECT_EQ(fs::status(target).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);  // the old file's mode stays
    // One entry means the target alone; a temporary file left beside it would make two.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder / "dest"), fs::directory_iterator()), 1);
    EXPECT_TRUE(fs::exists(source));
}

TEST(CopyFileReplacing, NamesTheTargetAndTheReasonAndKeepsWhatWasThere)
{
    TempFolder folder;
    const std::string source = folder.Write("Day.zip", "archive");
    const std::string readOnly = folder.Write("dest/old.zip", "kept");
    fs::permissions(readOnly, fs::perms::owner_read);

    EXPECT_EQ(FailureOf(source, folder / "missing/Day_1.zip"),
              "Cannot copy " + source + " to " + (folder / "missing/Day_1.zip") + ": No such file or directory");
    EXPECT_EQ(FailureOf(source, readOnly), "Cannot copy " + source + " to " + readOnly + ": the target is read-only");
    EXPECT_EQ(ReadBytes(readOnly), "kept");
    EXPECT_EQ(FailureOf(folder / "gone.zip", folder / "dest/new.zip"),
              "Cannot copy " + (folder / "gone.zip") + " to " + (folder / "dest/new.zip") + ": No such file or directory");
    // Still just old.zip: the copy whose source is gone left neither new.zip nor a temporary file.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder / "dest"), fs::directory_iterator()), 1);
}

}  // namespace
