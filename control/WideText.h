#pragma once

#include <string>

// Texts are byte strings; the Zip control's properties are wide strings. Valid UTF-8 becomes
// UTF-16; every byte that is not part of valid UTF-8 becomes the lone surrogate U+DC00 + byte,
// so that any path, valid UTF-8 or not, comes back byte for byte.
std::u16string ToWide(const std::string& bytes);
std::string FromWide(const std::u16string& wide);
