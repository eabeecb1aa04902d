#include "zip/EntrySource.h"

#include "Succeeded.h"
#include "TempFolder.h"
#include "Unzip.h"
#include "deflate/EntryData.h"
#include "os/Files.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>
#include <zip.h>
#include <zlib.h>

namespace {

// Raw deflate data of `text`, made by zlib.
std::vector<unsigned char> Deflated(const std::string& text)
{
    z_stream z {};
    deflateInit2(&z, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    std::vector<unsigned char> out(deflateBound(&z, static_cast<uLong>(text.size())));
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    z.avail_in = static_cast<uInt>(text.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// Hands out one entry's data held in memory and counts what the source asks of it.
class OneEntry : public EntryDataProvider {
public:
    const EntryData& Wait(size_t) override
    {
        ++waits;
        return entry;
    }
    void Release(size_t) override { ++releases; }
    EntryData entry;
    int waits = 0, releases = 0;
};

TEST(EntrySource, WritesDeflateDataAsItIsAndFreesItOnceWritten)
{
    TempFolder folder;
    const std::string text = std::string(3000, 'l') + "12:00 lunch\n";
    OneEntry provider;
    provider.entry.deflated = true;
    provider.entry.data = Deflated(text);
    provider.entry.size = text.size();
    provider.entry.compressedSize = provider.entry.data.size();
    provider.entry.crc = crc32(0, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size()));
    int error = 0;
    zip_t* archive = zip_open((folder / "a.zip").c_str(), ZIP_CREATE, &error);
    ASSERT_NE(archive, nullptr);
    zip_source_t* source = MakeEntrySource(archive, 0, provider, 0);
    ASSERT_NE(source, nullptr);
    zip_source_keep(source);  // read once more below, after libzip is through with it
    ASSERT_EQ(zip_file_add(archive, "till.log", source, 0), 0);
    ASSERT_EQ(zip_close(archive), 0) << zip_error_strerror(zip_get_error(archive));
    EXPECT_EQ(provider.releases, 1);
    EXPECT_EQ(provider.waits, 1);

    // Another reader inflates it and checks zlib's CRC against the bytes.
    EXPECT_EQ(UnzipTest(folder / "a.zip"), 0);
    EXPECT_EQ(Unzipped(folder / "a.zip", "till.log"), text);

    ASSERT_EQ(zip_source_open(source), 0);
    char data[16] = {};
    EXPECT_EQ(zip_source_read(source, data, sizeof data), -1);  // its bytes are gone
    EXPECT_EQ(zip_error_code_zip(zip_source_error(source)), ZIP_ER_INTERNAL);
    zip_source_close(source);
    zip_source_free(source);
}

TEST(EntrySource, AStoredFileCutShortSinceItWasOpenedIsStoredAsTheShorterFile)
{
    TempFolder folder;
    const std::string logPath = folder.Write("till.log", "12:00 lunch\n");
    OneEntry provider;
    ASSERT_TRUE(Succeeded(os::OpenToRead(logPath, provider.entry.file)));
    provider.entry.size = provider.entry.compressedSize = 4096;  // its size when it was listed
    int error = 0;
    zip_t* archive = zip_open((folder / "a.zip").c_str(), ZIP_CREATE, &error);
    ASSERT_NE(archive, nullptr);
    zip_source_t* source = MakeEntrySource(archive, 0, provider, 0);
    ASSERT_NE(source, nullptr);
    ASSERT_EQ(zip_file_add(archive, "till.log", source, 0), 0);
    ASSERT_EQ(zip_close(archive), 0) << zip_error_strerror(zip_get_error(archive));

    EXPECT_EQ(UnzipTest(folder / "a.zip"), 0);  // its CRC and size
    EXPECT_EQ(Unzipped(folder / "a.zip", "till.log"), "12:00 lunch\n");
}

}  // namespace
