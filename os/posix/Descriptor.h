#pragma once

#include "os/Files.h"

#include <sys/stat.h>

// What the POSIX implementation shares between its files.
namespace os::posix {

inline int Fd(const Handle& handle)
{
    return static_cast<int>(handle.get());
}

// A handle on `fd`, which may be -1.
inline Handle Adopt(int fd)
{
    return fd < 0 ? Handle() : Handle(fd);
}

FileInfo InfoFrom(const struct stat& st);

// Where the walk of a path starts: the root for an absolute path, else the current folder.
Handle StartOf(const std::string& path);

}  // namespace os::posix
