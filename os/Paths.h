#pragma once

#include <cstddef>
#include <string>

// How the system writes paths.
namespace os {

// Whether the byte at `at` in `path` separates folders: '/' on POSIX; '\' or '/' on Windows, where
// the second byte of a double-byte character of the code page is never one.
bool IsSeparatorAt(const std::string& path, std::size_t at);

// Where the last folder separator of `path` stands, or npos when it holds none.
std::size_t LastSeparator(const std::string& path);

// The separator the system writes between folders: "/", or "\\" on Windows.
std::string Separator();

// `name` inside `folder`, joined by the system's separator unless `folder` ends in one already.
std::string InFolder(const std::string& folder, const std::string& name);

// A file's name as a Zip entry spells it: UTF-8, which every Zip reader takes (libzip marks such a
// name as UTF-8). POSIX names are bytes and stay as they are; a Windows name in the ANSI code page is
// converted.
std::string EntryName(const std::string& name);

// The name a file made from the Zip entry name `name` (UTF-8, one name without separators) gets in a
// folder of this system: every character the system cannot hold in a name, or that a line cannot
// show (a control character), is '_'. On Windows also <>:"|?* and a trailing dot or blank, a
// device's name (CON, NUL, COM1, ...) gets a '_' before it, and the name is in the code page, a
// character it lacks '_' as well.
std::string FileNameOfEntry(const std::string& name);

}  // namespace os
