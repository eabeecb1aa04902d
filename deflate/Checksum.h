#pragma once

#include <cstddef>
#include <cstdint>

// The CRC-32 a Zip entry keeps of its bytes, carried on from `crc` (0 to start) over `size` more bytes.
std::uint32_t Crc32(std::uint32_t crc, const void* data, std::size_t size);

// The CRC-32 of bytes whose first part has CRC `first` and whose second part, of `secondSize` bytes
// (below 2 GiB), has CRC `second`: the parts checked apart, side by side, make the whole's.
std::uint32_t Crc32Combine(std::uint32_t first, std::uint32_t second, std::uint64_t secondSize);
