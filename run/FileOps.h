#pragma once

#include "script/FileDescriptor.h"

#include <string>

// Small POSIX helpers shared by the Zip control and the copy to the target.

// The text the system gives for an errno value.
std::string Reason(int err);

// The folder that holds `path` ("." for a bare name).
std::string FolderOf(const std::string& path);

// Flushes a file and then the folder that lists it, so a rename survives a power cut.
// Return 0 or an errno.
int SyncFile(int fd);
int SyncFolderOf(const std::string& path);
