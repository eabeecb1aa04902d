// The program defines zlib's crc32 for the whole process, so that libzip's checksums of stored entries
// run on libdeflate's fast one. Nothing would fail if the definition were lost, only slow down: these
// tests pin that it is the one every library finds, and that it gives zlib's values.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <string>
#include <zlib.h>

namespace {

using Crc = uLong (*)(uLong, const Bytef*, uInt);

Crc FoundByLibraries()
{
    return reinterpret_cast<Crc>(::dlsym(RTLD_DEFAULT, "crc32"));
}

TEST(ZlibCrc, TheCrcLibrariesFindIsTheProgramsOwn)
{
    const Crc found = FoundByLibraries();
    ASSERT_NE(found, nullptr);
    Dl_info where {};
    ASSERT_NE(::dladdr(reinterpret_cast<void*>(found), &where), 0);
    Dl_info program {};
    ASSERT_NE(::dladdr(reinterpret_cast<void*>(&FoundByLibraries), &program), 0);
    EXPECT_EQ(where.dli_fbase, program.dli_fbase) << "crc32 comes from " << where.dli_fname;
}

TEST(ZlibCrc, GivesZlibsValues)
{
    const Crc crc = FoundByLibraries();
    ASSERT_NE(crc, nullptr);
    const std::string check = "123456789";
    const auto* bytes = reinterpret_cast<const Bytef*>(check.data());
    EXPECT_EQ(crc(0, bytes, 9), 0xCBF43926u);  // the CRC-32 check value
    EXPECT_EQ(crc(crc(0, bytes, 4), bytes + 4, 5), 0xCBF43926u);  // in pieces, as libzip feeds it
    EXPECT_EQ(crc(0, nullptr, 0), 0u);  // zlib's way of asking for the initial value
    EXPECT_EQ(crc(0x1234u, bytes, 0), 0x1234u);
}

}  // namespace
