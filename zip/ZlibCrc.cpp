// zlib's crc32, for every caller in this process: libzip checksums each stored entry while it writes
// it and again when the archive is read back, and zlib's table-driven loop is the slowest step of a
// stored archive. The program's own definition takes precedence over the shared library's; it gives
// the same values through libdeflate's, which uses the processor's carry-less multiply.
#include <libdeflate.h>
#include <stdint.h>
#include <zlib.h>

extern "C" uLong crc32(uLong crc, const Bytef* buf, uInt len)
{
    if (buf == nullptr)
        return 0;  // zlib's way of asking for the initial value
    return libdeflate_crc32(static_cast<uint32_t>(crc), buf, len);
}
