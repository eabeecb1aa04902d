#pragma once

#include "os/Files.h"

#include <string>
#include <sys/stat.h>
#include <vector>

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

// What /proc shows of the processes other than this one that hold the file `id` open (with no `id`,
// only whether it shows them all). `blind` is "" where it showed every process's open files, else
// why it did not: a file it finds no holder of may then be open all the same.
struct ProcLook {
    std::vector<FileHolder> holders;
    std::string blind;
};
ProcLook LookInProc(const FileId* id);

}  // namespace os::posix
