#include "deflate/Checksum.h"

#include <libdeflate.h>
#include <zlib.h>

std::uint32_t Crc32(std::uint32_t crc, const void* data, std::size_t size)
{
    return libdeflate_crc32(crc, data, size);
}

std::uint32_t Crc32Combine(std::uint32_t first, std::uint32_t second, std::uint64_t secondSize)
{
    return static_cast<std::uint32_t>(crc32_combine(first, second, static_cast<z_off_t>(secondSize)));
}
