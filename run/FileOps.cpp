/*
 * Wraps the POSIX calls for paths, flushing, whole reads and writes, and file identity. Errors
 * come back as errno values, or as -1 with errno set from ReadFullyAt; nothing here raises a
 * Failure.
 */
#include "run/FileOps.h"

#include "posix/FileDescriptor.h"

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

std::string FolderOf(const std::string& path)
{
    // "a/b.zip" gives "a", and "b.zip" has no parent and gives ".".
    const std::string folder = std::filesystem::path(path).parent_path();
    return folder.empty() ? "." : folder;
}

std::string DescriptorPath(int fd)
{
    return "/proc/self/fd/" + std::to_string(fd);
}

int SyncFile(int fd)
{
    return ::fsync(fd) == 0 ? 0 : errno;
}

int SyncFolderOf(const std::string& path)
{
    FileDescriptor folder(::open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0)
        return errno;
    return SyncFile(folder.get());
}

// Returns fewer bytes than asked only at the end of the file. pread leaves the descriptor's own
// position alone.
ssize_t ReadFullyAt(int fd, void* data, size_t size, uint64_t offset)
{
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pread(fd, static_cast<char*>(data) + done, size - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        if (n == 0)
            break;
        done += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

int WriteAll(int fd, const void* data, size_t size)
{
    const auto* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, bytes, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return errno;
        bytes += n;
        size -= static_cast<size_t>(n);
    }
    return 0;
}

bool SameFile(const struct stat& a, const struct stat& b)
{
    // Inode numbers are unique only within one device, so both are compared.
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool RunsAsRoot()
{
    return ::geteuid() == 0;
}
