#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The core's text, and the text of the files that people write and read with the system's own
// editors (a script). The core's text is the bytes of POSIX names and paths as they are; on Windows
// it is UTF-8, which spells every name the system has.
namespace os {

// The core's text for the bytes of such a file: on Windows read in the ANSI code page, which
// Notepad writes as "ANSI"; on POSIX the same bytes.
std::string TextOfFile(std::string_view bytes);

// The bytes of such a file for `text`; false where a character of it has no place there (on
// Windows, one the ANSI code page lacks), with the first such character in `lacking`.
bool FileTextOf(const std::string& text, std::string& bytes, std::string& lacking);

// What such files are written in, as a person names it ("the ANSI code page 1252").
std::string FileTextName();

// How many bytes the character at `at` of the core's text takes: one on POSIX, where a name is
// bytes; on Windows its UTF-8 sequence's (one for a byte that starts none). At least one.
std::size_t CharacterLength(std::string_view text, std::size_t at);

}  // namespace os
