#pragma once

#include <cstddef>
#include <cstdint>

// The CRC-32 a Zip entry keeps of its bytes, carried on from `crc` (0 to start) over `size` more bytes.
std::uint32_t Crc32(std::uint32_t crc, const void* data, std::size_t size);
