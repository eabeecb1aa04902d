#pragma once

// What the fuzz targets of archives share: the fuzzer's bytes as a file the program opens as it
// opens any, and a scratch folder in memory where a target writes.

#include "os/Handle.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

// An unnamed file in memory holding `bytes`, opened to read and write, and its path in /proc.
inline os::Handle FileOf(const std::string& bytes, std::string* path = nullptr)
{
    const int fd = memfd_create("archive", 0);
    if (fd < 0 || write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
        std::abort();
    if (path)
        *path = "/proc/self/fd/" + std::to_string(fd);
    return os::Handle(fd);
}

// A folder of the target's own for the whole run, in memory where the system has it: flushes cost nothing there.
inline const std::string& ScratchFolder()
{
    static const std::string folder = [] {
        std::string name = access("/dev/shm", W_OK) == 0 ? "/dev/shm/orvandel-fuzz-XXXXXX" : "/tmp/orvandel-fuzz-XXXXXX";
        if (!mkdtemp(name.data()))
            std::abort();
        return name;
    }();
    return folder;
}
