#pragma once

#include <string>

// The directory part of a path text: up to and including its last '/', or the whole text when
// it holds none. The name part: what follows the last '/', or the whole text.
std::string DirectoryPart(const std::string& path);
std::string NamePart(const std::string& path);
