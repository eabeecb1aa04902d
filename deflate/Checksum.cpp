#include "deflate/Checksum.h"

#include <libdeflate.h>

std::uint32_t Crc32(std::uint32_t crc, const void* data, std::size_t size)
{
    return libdeflate_crc32(crc, data, size);
}
