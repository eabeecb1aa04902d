#pragma once

#include <cstddef>
#include <string>

// How the system writes paths.
namespace os {

// Whether the byte at `at` in `path` separates folders: '/' on POSIX; '\' or '/' on Windows, whose
// paths are UTF-8 in the core: no byte of a character beyond ASCII is ever one.
bool IsSeparatorAt(const std::string& path, std::size_t at);

// Where the last folder separator of `path` stands, or npos when it holds none.
std::size_t LastSeparator(const std::string& path);

// The folder a file's path names it in, as a path to open: up to and including its last separator;
// on Windows a drive's own current folder where that is all there is ("c:" of "c:daily.txt"); ""
// for the current folder.
std::string FolderPart(const std::string& path);

// The separator the system writes between folders: "/", or "\\" on Windows.
std::string Separator();

// `name` inside `folder`, joined by the system's separator unless `folder` ends in one already.
std::string InFolder(const std::string& folder, const std::string& name);

// The name a file made from the Zip entry name `name` (UTF-8, one name without separators) gets in a
// folder of this system: every character the system cannot hold in a name, or that a line cannot
// show (a control character), is '_'. On Windows also <>:"|?* and a trailing dot or blank, a
// device's name (CON, NUL, COM1, ...) gets a '_' before it.
std::string FileNameOfEntry(const std::string& name);

}  // namespace os
