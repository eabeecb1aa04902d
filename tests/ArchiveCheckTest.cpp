#include "run/ArchiveCheck.h"

#include "FailureOf.h"
#include "TempFolder.h"

#include <gtest/gtest.h>
#include <random>
#include <zip.h>

namespace {

// Text that deflates but is no run of one byte: large entries stream, small ones decode whole.
std::string LogLike(size_t size, unsigned seed)
{
    std::mt19937 random(seed);
    std::string text;
    while (text.size() < size)
        text += "12:00:" + std::to_string(random() % 60) + " till " + std::to_string(random() % 1000) + " paid\n";
    text.resize(size);
    return text;
}

void MakeArchive(const std::string& path, const std::string& name, const std::string& data, zip_int32_t method)
{
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    ASSERT_NE(archive, nullptr);
    const zip_int64_t index = zip_file_add(archive, name.c_str(), zip_source_buffer(archive, data.data(), data.size(), 0), 0);
    ASSERT_EQ(zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), method, 0), 0);
    ASSERT_EQ(zip_close(archive), 0);
}

// Every way an entry is checked finds one changed byte in the middle of its data, and passes it unchanged.
TEST(ArchiveCheckTest, AChangedByteInAnEntrysDataIsFoundHoweverItIsRead)
{
    struct Case {
        const char* what;
        size_t size;
        zip_int32_t method;
    };
    for (const Case& c : {Case {"stored", 300000, ZIP_CM_STORE}, Case {"decoded whole", 300000, ZIP_CM_DEFLATE},
                          Case {"streamed", 9u << 20, ZIP_CM_DEFLATE}}) {
        SCOPED_TRACE(c.what);
        TempFolder folder;
        const std::string path = folder / "Day.zip";
        MakeArchive(path, "till.log", LogLike(c.size, 7), c.method);
        EXPECT_EQ(VerifyArchive(path), (std::map<std::string, uint64_t> {{"till.log", c.size}}));

        std::string bytes = ReadBytes(path);
        bytes[bytes.size() / 2] ^= 0x10;
        folder.Write("Day.zip", bytes);
        EXPECT_TRUE(
            FailureOf([&] { VerifyArchive(path); }).starts_with("The entry till.log of the archive " + path + " is damaged: "));
    }
}

}  // namespace
