#include "zip/ArchiveFile.h"

#include "SystemSetup.h"
#include "TempFolder.h"
#include "Unzip.h"
#include "os/Error.h"
#include "os/Files.h"
#include "source/PathParts.h"
#include "store/PendingArchive.h"

#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <random>
#include <stdexcept>
#include <utility>
#include <vector>
#include <zlib.h>

namespace fs = std::filesystem;

namespace {

std::string RandomBytes(size_t size, unsigned seed)
{
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& byte : bytes)
        byte = static_cast<char>(random());
    return bytes;
}

void ThrowIfFailed(const os::Error& err)
{
    if (err)
        throw std::runtime_error(err.Text());
}

// Adds `entries` (name, bytes), stored, to the archive at `path` through the program's file layer,
// and puts the new version in its place.
int AddStored(const std::string& path, const std::vector<std::pair<std::string, std::string>>& entries)
{
    int error = 0;
    os::Handle folder;
    os::Handle existing;
    if (os::OpenFolder(FolderOf(path), folder))
        return ZIP_ER_OPEN;
    (void)os::OpenAt(folder, NamePart(path), existing);  // none: a new archive
    PendingArchive pending(folder, NamePart(path), TemporaryKind::Work);
    zip_t* archive = OpenArchiveUpdate(existing, pending, false, ZIP_CREATE, &error);
    if (!archive)
        return error;
    for (const auto& [name, bytes] : entries) {
        const zip_int64_t index =
            zip_file_add(archive, name.c_str(), zip_source_buffer(archive, bytes.data(), bytes.size(), 0), 0);
        zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0);
    }
    if (zip_close(archive) == 0) {
        try {
            // as the run does: Wine replaces no file still open
            (void)pending.Commit({path, ThrowIfFailed, "flushed", [&] { (void)existing.Close(); }});
            return ZIP_ER_OK;
        } catch (const std::exception&) {
            return ZIP_ER_RENAME;
        }
    }
    error = zip_error_code_zip(zip_get_error(archive));
    zip_discard(archive);
    return error;
}

std::vector<std::string> Listing(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

bool PassesUnzip(const std::string& path)
{
    return UnzipTest(path) == 0;
}

}  // namespace

// Entries larger than what is gathered in memory, whose headers are written again once their data
// is through, and many small ones, in a new archive and then added to it.
TEST(ArchiveFileTest, WritesArchivesThatEveryReaderTakesAndAddsToThem)
{
    TempFolder folder;
    const std::string path = folder / "Day.zip";
    const std::string large = RandomBytes(3u << 20, 1);
    std::vector<std::pair<std::string, std::string>> first {{"large.bin", large}};
    for (int i = 0; i < 300; ++i)
        first.emplace_back("small" + std::to_string(i) + ".log", "line " + std::to_string(i) + "\n");
    ASSERT_EQ(AddStored(path, first), ZIP_ER_OK);
    ASSERT_TRUE(PassesUnzip(path));

    ASSERT_EQ(AddStored(path, {{"later.bin", RandomBytes(2u << 20, 2)}}), ZIP_ER_OK);
    ASSERT_TRUE(PassesUnzip(path));
    EXPECT_EQ(Listing(folder.Path()), std::vector<std::string> {"Day.zip"});

    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
    ASSERT_NE(archive, nullptr);
    EXPECT_EQ(zip_get_num_entries(archive, 0), 302);
    zip_stat_t st;
    ASSERT_EQ(zip_stat(archive, "large.bin", 0, &st), 0);
    EXPECT_EQ(st.crc, crc32(0, reinterpret_cast<const Bytef*>(large.data()), static_cast<uInt>(large.size())));
    zip_discard(archive);
}

// A new archive gets a new file's permissions; one added to keeps its owner's choice.
TEST(ArchiveFileTest, AnArchiveAddedToKeepsItsPermissions)
{
    if (const std::string why = WhyNoPermissionBits(); !why.empty())
        GTEST_SKIP() << why;
    TempFolder folder;
    const std::string path = folder / "Day.zip";
    ASSERT_EQ(AddStored(path, {{"monday.log", "monday\n"}}), ZIP_ER_OK);
    uint32_t permissions = 0;
    ASSERT_TRUE(os::NewFilePermissions(permissions));
    EXPECT_EQ((fs::status(path).permissions() & fs::perms::all), fs::perms(permissions));

    fs::permissions(path, fs::perms(0640));
    ASSERT_EQ(AddStored(path, {{"tuesday.log", "tuesday\n"}}), ZIP_ER_OK);
    EXPECT_EQ((fs::status(path).permissions() & fs::perms::all), fs::perms(0640));
}

// A write that fails (here the file size limit) leaves the archive as it was and no temporary file.
TEST(ArchiveFileTest, AFailedWriteLeavesTheArchiveAsItWas)
{
    TempFolder folder;
    const std::string path = folder / "Day.zip";
    ASSERT_EQ(AddStored(path, {{"monday.log", "monday\n"}}), ZIP_ER_OK);
    const std::string before = FileBytes(path);

    int error = ZIP_ER_OK;
    const auto addLarge = [&] { error = AddStored(path, {{"tuesday.bin", RandomBytes(3u << 20, 3)}}); };
    if (const std::string why = WithFileSizeLimit(1u << 20, addLarge); !why.empty())
        GTEST_SKIP() << why;

    EXPECT_EQ(error, ZIP_ER_WRITE);
    EXPECT_EQ(FileBytes(path), before);
    EXPECT_EQ(Listing(folder.Path()), std::vector<std::string> {"Day.zip"});
}
