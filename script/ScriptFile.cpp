#include "script/ScriptFile.h"

#include "failure/Failure.h"
#include "os/Error.h"
#include "os/Files.h"
#include "os/Handle.h"
#include "os/Text.h"
#include "script/NumberRule.h"
#include "trust/TrustRules.h"

#include <algorithm>
#include <optional>
#include <string_view>

namespace {

constexpr char EndOfFileMark = 26;  // Ctrl-Z: nothing after it is read
constexpr size_t MaxNumberLength = 32;

// Thousands of blocks fit in this; anything larger is no script, and is not read whole.
constexpr size_t MaxScriptSize = 1u << 20;

// Only a regular file is read: a FIFO or a device would block the run or never end. Its text, as
// the system's editors write such a file.
std::string ReadAll(const std::string& path)
{
    os::Handle file;
    os::FileInfo info;
    if (os::Error err = os::OpenToRead(path, file); err || (err = os::InfoOf(file, info)))
        RaiseIoError(err, path);
    if (info.IsFolder())
        throw InOutError(IoCode::AccessDenied);
    if (!info.IsRegular())
        throw Failure("The script file " + path + " is not a regular file");
    RefuseScriptOfOthers(file, path);
    // Read to its end, and one byte more than a script may hold: a file that grew since shows as too large.
    std::string bytes(MaxScriptSize + 1, '\0');
    size_t n = 0;
    if (info.size <= MaxScriptSize)
        if (const os::Error err = os::ReadAt(file, bytes.data(), bytes.size(), 0, n))
            RaiseIoError(err, path);
    if (info.size > MaxScriptSize || n > MaxScriptSize)
        throw Failure("The script file " + path + " is larger than 1 MiB: it is no script");
    bytes.resize(n);
    return os::TextOfFile(bytes);
}

// Reads the script's bytes line by line, as the text-file rules say, counting the lines it passes.
class LineReader {
public:
    explicit LineReader(std::string_view bytes) : text_(bytes.substr(0, bytes.find(EndOfFileMark))) {}

    bool AtEnd() const { return pos_ >= text_.size(); }

    // All bytes up to the next CR (an LF on its own is text), then past the line end.
    std::string ReadLine()
    {
        const size_t end = std::min(text_.find('\r', pos_), text_.size());
        std::string line(text_.substr(pos_, end - pos_));
        pos_ = end;
        SkipLineEnd();
        return line;
    }

    // The line ReadLine reads next, as it reads it.
    ScriptLine ReadNumberedLine()
    {
        if (AtEnd())
            return {0, "", false};
        const size_t number = line_;
        return {number, ReadLine(), true};
    }

    // A byte up to 32: a space, a control character or a line end, which no word holds.
    static bool IsBlank(char byte) { return static_cast<unsigned char>(byte) <= 32; }

    // The compression factor's word: the first after any bytes up to 32, across line ends, at most
    // 32 bytes long; the rest of its line is skipped. Not present when the file ends before it.
    ScriptLine ReadWord()
    {
        while (!AtEnd() && IsBlank(text_[pos_])) {
            if (text_[pos_] == '\r')
                ++line_;
            ++pos_;
        }
        if (AtEnd())
            return {0, "", false};
        const size_t start = pos_;
        while (!AtEnd() && pos_ - start < MaxNumberLength && !IsBlank(text_[pos_]))
            ++pos_;
        ScriptLine word {line_, std::string(text_.substr(start, pos_ - start)), true};
        ReadLine();
        return word;
    }

private:
    void SkipLineEnd()
    {
        if (pos_ < text_.size() && text_[pos_] == '\r') {
            ++line_;
            if (++pos_ < text_.size() && text_[pos_] == '\n')
                ++pos_;
        }
    }

    std::string_view text_;
    size_t pos_ = 0;
    size_t line_ = 1;
};

}  // namespace

ScriptText ParseScriptText(const std::string& bytes)
{
    ScriptText script;
    std::array<ScriptLine, 8>& lines = script.lines;
    LineReader reader(bytes);
    do {  // an empty file too reads as one block, of eight missing lines
        lines[0] = reader.ReadNumberedLine();
        lines[1] = reader.ReadWord();
        // Every block's factor is read as a number, not the last block's alone.
        if (script.badFactorLine == 0 && lines[1].present && !ParseWholeNumber(lines[1].text))
            script.badFactorLine = lines[1].number;
        for (size_t k = 2; k < lines.size(); ++k)
            lines[k] = reader.ReadNumberedLine();
    } while (!reader.AtEnd());
    for (size_t k = 0; k < lines.size(); ++k)  // a missing line is numbered where it would stand
        if (!lines[k].present)
            lines[k].number = k == 0 ? 1 : lines[k - 1].number + 1;
    return script;
}

ScriptText ReadScriptText(const std::string& path)
{
    return ParseScriptText(ReadAll(path));
}

TScriptSettings SettingsOf(const ScriptText& script)
{
    if (script.badFactorLine != 0)
        throw InOutError(IoCode::InvalidNumericInput);
    const auto& lines = script.lines;
    const int32_t factor = lines[1].present ? ParseWholeNumber(lines[1].text).value_or(0) : 0;
    return {lines[0].text, factor, lines[2].text, lines[3].text, lines[4].text, lines[5].text, lines[6].text, lines[7].text};
}

TScriptSettings ParseScript(const std::string& bytes)
{
    return SettingsOf(ParseScriptText(bytes));
}

TScriptSettings ReadScript(const std::string& path)
{
    return ParseScript(ReadAll(path));
}

std::string ScriptBytes(const std::array<std::string, 8>& lines)
{
    std::string bytes, lacking;
    for (size_t k = 0; k < lines.size(); ++k) {
        std::string line;
        if (!os::FileTextOf(lines[k], line, lacking))
            throw Failure("Cannot save the script: line " + std::to_string(k + 1) + ", " + lines[k] + ", holds " + lacking +
                          ", which " + os::FileTextName() + " has no place for, and the run reads the script in it");
        bytes += line + "\r\n";
    }
    return bytes;
}

void WriteScript(const std::string& path, const std::array<std::string, 8>& lines)
{
    const std::string bytes = ScriptBytes(lines);
    os::Handle file;
    if (const os::Error err = os::CreateOrEmpty(path, file))
        RaiseIoError(err, path);
    if (const os::Error err = os::Write(file, bytes.data(), bytes.size()))
        RaiseIoError(err, path);
    // A full disk or a lost network share may only show when the file is closed.
    if (const os::Error err = file.Close())
        RaiseIoError(err, path);
}
