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

// The last block's eight values line by line, as read: the compression factor's word unparsed.
// `badFactorLine`: the line of the first factor, in any block, that is no whole number (0: none),
// which makes the whole script fail as the settings are taken from it.
struct ScriptText {
    std::array<ScriptLine, 8> lines;
    size_t badFactorLine = 0;
};

// Reads a script file by the text-file rules: lines end at a CR or a CR LF, the last block of
// eight lines counts; its bytes are read as the system's editors write them (os/Text.h). Raises
// InOutError when the file cannot be opened or read.
ScriptText ReadScriptText(const std::string& path);
ScriptText ParseScriptText(const std::string& bytes);

// The settings the text holds. Raises InOutError "Invalid numeric input" where a compression factor
// is no number.
TScriptSettings SettingsOf(const ScriptText& script);

// ReadScriptText and SettingsOf in one.
TScriptSettings ReadScript(const std::string& path);
TScriptSettings ParseScript(const std::string& bytes);

// What the script editor shows for a path not chosen yet, and saves as it is when left so: no folder
// anyone meant.
inline constexpr const char* SourcepathPlaceholder = "Source Path";
inline constexpr const char* DestpathPlaceholder = "Destination Path";

// The bytes of a script file holding the eight lines, each ended by CR LF, in the text the run
// reads them in (on Windows, the ANSI code page). Raises a Failure naming a character that has no
// place there: a script holding another in its stead would name another folder, and never run.
std::string ScriptBytes(const std::array<std::string, 8>& lines);

// Creates (or replaces) a script file holding the eight lines, as ScriptBytes gives them; nothing is
// created where it fails.
void WriteScript(const std::string& path, const std::array<std::string, 8>& lines);
