#pragma once

#include <cstdint>
#include <string>
#include <sys/types.h>

// Small POSIX helpers shared by the Zip control and the store of the archive at its target.

// The folder that holds `path` ("." for a bare name).
std::string FolderOf(const std::string& path);

// A path that reaches the file or folder open on `fd`, whatever has been renamed since: for
// libraries that only take paths.
std::string DescriptorPath(int fd);

// Flushes a file, or the folder that lists it, so that a rename survives a power cut.
// Return 0 or an errno.
int SyncFile(int fd);
int SyncFolderOf(const std::string& path);

// Reads from `offset` until all `size` bytes are in or the file ends; returns the bytes read or -1
// with errno set.
ssize_t ReadFullyAt(int fd, void* data, size_t size, uint64_t offset);
// Writes all `size` bytes at the file's position, or at `offset`; returns 0 or an errno.
int WriteAll(int fd, const void* data, size_t size);
int WriteAllAt(int fd, const void* data, size_t size, uint64_t offset);

// Copies the first `size` bytes of `in` (all of them by default) to `out` from its position; returns 0
// or an errno. The kernel copies where it can, without bringing the bytes through the program.
int CopyContents(int in, int out, uint64_t size = UINT64_MAX);

// The same file: device and inode.
bool SameFile(const struct stat& a, const struct stat& b);

// True when the run may read and delete other users' files.
bool RunsAsRoot();

// The process's umask, read without changing it; -1 when it cannot be read.
int CurrentUmask();
