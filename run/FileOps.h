#pragma once

#include <string>

// Small POSIX helpers shared by the Zip control and the copy to the target.

// Closes a descriptor on every way out.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd = -1) : fd_(fd) {}
    ~FileDescriptor() { Close(); }
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.Release()) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept;
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int get() const { return fd_; }
    int Release() { const int fd = fd_; fd_ = -1; return fd; }
    // Returns 0 or the errno of a failed close.
    int Close();

private:
    int fd_;
};

// The text the system gives for an errno value.
std::string Reason(int err);

// The folder that holds `path` ("." for a bare name).
std::string FolderOf(const std::string& path);

// Flushes a file and then the folder that lists it, so a rename survives a power cut.
// Return 0 or an errno.
int SyncFile(int fd);
int SyncFolderOf(const std::string& path);
