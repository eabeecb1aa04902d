#pragma once

#include "os/Error.h"
#include "os/Files.h"

#include <cerrno>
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

// The error of the call `call` that just failed, as errno tells it.
inline Error Failed(const char* call)
{
    return {errno, call};
}

// Gives `file` the descriptor `fd` that `call` returned: its error where it returned none.
inline Error Opened(int fd, const char* call, Handle& file)
{
    const Error err = fd < 0 ? Failed(call) : Error();  // read before a handle closed in its place sets errno anew
    file = Adopt(fd);
    return err;
}

FileInfo InfoFrom(const struct stat& st);

// What /proc shows of the processes other than this one that hold the file `id` open (with no `id`,
// only whether it shows them all). `blind` is "" where it showed every process's open files, else
// why it did not: a file it finds no holder of may then be open all the same.
struct ProcLook {
    std::vector<FileHolder> holders;
    std::string blind;
};
ProcLook LookInProc(const FileId* id);

}  // namespace os::posix
