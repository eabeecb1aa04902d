#pragma once

#include <string>

// The directory part of a path text: up to and including its last folder separator ('/'; on
// Windows '\' as well), or the whole text when it holds none. The name part: what follows the
// last separator, or the whole text.
std::string DirectoryPart(const std::string& path);
std::string NamePart(const std::string& path);

// The folder a path names its file in, as a prefix: its directory part, or "" (the current folder)
// when it holds no separator.
std::string FolderPrefix(const std::string& path);

// The folder that holds `path`, as a path to open ("." for a bare name).
std::string FolderOf(const std::string& path);
