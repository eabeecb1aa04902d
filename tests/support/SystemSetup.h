#pragma once

#include <cstdint>
#include <functional>
#include <string>

// What a test sets up with the system's own means, where the system has them
// (tests/support/<platform>/SystemSetup.cpp). Each returns "" when done, else why this system cannot, for the
// test to skip with.

// A symbolic link at `link` to `target`, a file or a folder.
std::string MakeSymlink(const std::string& target, const std::string& link);

// A FIFO at `path`.
std::string MakeFifo(const std::string& path);

// Why files carry no permission bits ("" when they do): Windows keeps only a read-only attribute.
std::string WhyNoPermissionBits();

// Sets the process's umask to `mask` and returns the one before (POSIX only).
std::uint32_t SetUmask(std::uint32_t mask);

// Why permission bits do not bind this process ("" when they do): root passes them by; Windows keeps
// no such bits, only a read-only attribute.
std::string WhyPermissionBitsDoNotBind();

// Runs `write` with the file-size limit at `limit` bytes, a write past it failing as on a full disk,
// and puts the limit back after.
std::string WithFileSizeLimit(std::uint64_t limit, const std::function<void()>& write);
