/*
 * Tells where a stream leads. The journal test compares fstat's device and inode with the pair in
 * JOURNAL_STREAM, so a descriptor redirected elsewhere gives false, as does an unset or malformed
 * variable.
 */
#include "posix/Terminal.h"

#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

bool IsJournalStream(int fd)
{
    const char* stream =
        std::getenv("JOURNAL_STREAM");  // NOLINT(concurrency-mt-unsafe): read before threads start or under the frame
    unsigned long long device = 0, inode = 0;
    struct stat st {};
    return stream && std::sscanf(stream, "%llu:%llu", &device, &inode) == 2 && ::fstat(fd, &st) == 0 &&
           static_cast<unsigned long long>(st.st_dev) == device && static_cast<unsigned long long>(st.st_ino) == inode;
}

bool IsTerminal(int fd)
{
    return ::isatty(fd) == 1;
}
