#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

// The eight values of one script block, in file order; texts exactly as read.
struct TScriptSettings {
    std::string Sourcepath;
    int32_t CompressionFactor = 0;
    std::string Destname;
    std::string Destpath;
    std::string Position;
    std::string Period;
    std::string Days;
    std::string Delete;

    bool operator==(const TScriptSettings&) const = default;
};

// One of the eight values as read from the last block: the line it stands on (lines end at a CR or
// a CR LF, counted from 1) and its bytes; for the compression factor, its word unparsed. Not present
// when the file ended before it.
struct ScriptLine {
    size_t number = 0;
    std::string text;
    bool present = false;
};

// Reads a script file; the last block of eight lines wins. Raises InOutError when the file
// cannot be opened or read, or when a compression factor is no number.
TScriptSettings ReadScript(const std::string& path);

// Parses the bytes of a script file by the same rules.
TScriptSettings ParseScript(const std::string& bytes);

// The last block's eight values line by line, by the same rules, for a check to show the user;
// the compression factor is not parsed here. Raises what ReadScript raises on reading the file.
std::array<ScriptLine, 8> ReadScriptLines(const std::string& path);
std::array<ScriptLine, 8> ParseScriptLines(const std::string& bytes);

// Creates (or replaces) a script file holding the eight lines, each ended by CR LF.
void WriteScript(const std::string& path, const std::array<std::string, 8>& lines);
