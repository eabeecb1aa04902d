#pragma once

#include <array>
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

// Reads a script file; the last block of eight lines wins. Raises InOutError when the file
// cannot be opened or read, or when a compression factor is no number.
TScriptSettings ReadScript(const std::string& path);

// Parses the bytes of a script file by the same rules.
TScriptSettings ParseScript(const std::string& bytes);

// Creates (or replaces) a script file holding the eight lines, each ended by CR LF.
void WriteScript(const std::string& path, const std::array<std::string, 8>& lines);
