#include "zip/FileOps.h"

#include "posix/FileDescriptor.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

std::string FolderOf(const std::string& path)
{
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

namespace {

// Hands `size` bytes to `write(bytes, n, done)` until all are through; returns 0 or an errno.
template <typename Write> int WriteThrough(const void* data, size_t size, Write write)
{
    const auto* bytes = static_cast<const char*>(data);
    size_t done = 0;
    while (done < size) {
        const ssize_t n = write(bytes + done, size - done, done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return errno;
        done += static_cast<size_t>(n);
    }
    return 0;
}

}  // namespace

int WriteAll(int fd, const void* data, size_t size)
{
    return WriteThrough(data, size, [fd](const char* bytes, size_t n, size_t) { return ::write(fd, bytes, n); });
}

int WriteAllAt(int fd, const void* data, size_t size, uint64_t offset)
{
    return WriteThrough(data, size, [fd, offset](const char* bytes, size_t n, size_t done) {
        return ::pwrite(fd, bytes, n, static_cast<off_t>(offset + done));
    });
}

int CopyContents(int in, int out, uint64_t size)
{
    off_t from = 0;
    const auto left = [&] { return size - static_cast<uint64_t>(from); };
    while (left() > 0) {
        const ssize_t n =
            ::copy_file_range(in, &from, out, nullptr, static_cast<size_t>(std::min<uint64_t>(left(), 1u << 30)), 0);
        if (n == 0)
            return 0;
        if (n > 0 || errno == EINTR)
            continue;
        if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
            return errno;
        break;  // no kernel copy between these files: copy through a buffer
    }
    std::vector<char> buffer(1 << 20);
    while (left() > 0) {
        const ssize_t n = ::pread(in, buffer.data(), static_cast<size_t>(std::min<uint64_t>(left(), buffer.size())), from);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return errno;
        if (n == 0)
            return 0;
        if (const int err = WriteAll(out, buffer.data(), static_cast<size_t>(n)))
            return err;
        from += n;
    }
    return 0;
}

bool SameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool RunsAsRoot()
{
    return ::geteuid() == 0;
}

int CurrentUmask()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("Umask:"))
            return static_cast<int>(std::stoul(line.substr(6), nullptr, 8));
    return -1;
}
