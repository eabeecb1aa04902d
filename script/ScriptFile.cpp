#include "script/ScriptFile.h"

#include "posix/FileDescriptor.h"
#include "script/Failure.h"
#include "script/NumberRule.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <initializer_list>
#include <optional>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr char EndOfFileMark = 26;  // Ctrl-Z: nothing after it is read
constexpr size_t MaxNumberLength = 32;

// Thousands of blocks fit in this; anything larger is no script, and is not read whole.
constexpr size_t MaxScriptSize = 1u << 20;

// Only a regular file is read: a FIFO or a device would block the run or never end.
std::string ReadAll(const std::string& path)
{
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (file.get() < 0)
        RaiseIoError(errno, path);
    struct stat st {};
    if (fstat(file.get(), &st) != 0)
        RaiseIoError(errno, path);
    if (S_ISDIR(st.st_mode))
        throw InOutError(IoCode::AccessDenied);
    if (!S_ISREG(st.st_mode))
        throw Failure("The script file " + path + " is not a regular file");
    if (static_cast<uint64_t>(st.st_size) > MaxScriptSize)
        throw Failure("The script file " + path + " is larger than 1 MiB: it is no script");
    std::string bytes;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(file.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            RaiseIoError(errno, path);
        if (n == 0)
            return bytes;
        bytes.append(buffer, static_cast<size_t>(n));
        if (bytes.size() > MaxScriptSize)
            throw Failure("The script file " + path + " is larger than 1 MiB: it is no script");
    }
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

    // The compression factor's word: the first after any bytes up to 32, across line ends, at most
    // 32 bytes long; the rest of its line is skipped. Not present when the file ends before it.
    ScriptLine ReadWord()
    {
        while (!AtEnd() && static_cast<unsigned char>(text_[pos_]) <= 32) {
            if (text_[pos_] == '\r')
                ++line_;
            ++pos_;
        }
        if (AtEnd())
            return {0, "", false};
        const size_t start = pos_;
        while (!AtEnd() && pos_ - start<MaxNumberLength&& static_cast<unsigned char>(text_[pos_])> 32)
            ++pos_;
        ScriptLine word {line_, std::string(text_.substr(start, pos_ - start)), true};
        ReadLine();
        return word;
    }

    // The compression factor: ReadWord's word as a number, 0 when there is none.
    int32_t ReadNumber()
    {
        const ScriptLine word = ReadWord();
        if (!word.present)
            return 0;
        const auto value = ParseWholeNumber(word.text);
        if (!value)
            throw InOutError(IoCode::InvalidNumericInput);
        return *value;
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

TScriptSettings ParseScript(const std::string& bytes)
{
    TScriptSettings settings;
    LineReader reader(bytes);
    while (!reader.AtEnd()) {
        settings.Sourcepath = reader.ReadLine();
        settings.CompressionFactor = reader.ReadNumber();
        for (std::string* field :
             {&settings.Destname, &settings.Destpath, &settings.Position, &settings.Period, &settings.Days, &settings.Delete})
            *field = reader.ReadLine();
    }
    return settings;
}

TScriptSettings ReadScript(const std::string& path)
{
    return ParseScript(ReadAll(path));
}

std::array<ScriptLine, 8> ParseScriptLines(const std::string& bytes)
{
    std::array<ScriptLine, 8> lines;
    LineReader reader(bytes);
    do {  // an empty file too reads as one block, of eight missing lines
        lines[0] = reader.ReadNumberedLine();
        lines[1] = reader.ReadWord();
        for (size_t k = 2; k < lines.size(); ++k)
            lines[k] = reader.ReadNumberedLine();
    } while (!reader.AtEnd());
    for (size_t k = 0; k < lines.size(); ++k)  // a missing line is numbered where it would stand
        if (!lines[k].present)
            lines[k].number = k == 0 ? 1 : lines[k - 1].number + 1;
    return lines;
}

std::array<ScriptLine, 8> ReadScriptLines(const std::string& path)
{
    return ParseScriptLines(ReadAll(path));
}

void WriteScript(const std::string& path, const std::array<std::string, 8>& lines)
{
    FileDescriptor file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (file.get() < 0)
        RaiseIoError(errno, path);
    std::string bytes;
    for (const auto& line : lines)
        bytes += line + "\r\n";
    std::string_view rest = bytes;
    while (!rest.empty()) {
        const ssize_t n = ::write(file.get(), rest.data(), rest.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            RaiseIoError(errno, path);
        rest.remove_prefix(static_cast<size_t>(n));
    }
    // A full disk or a lost network share may only show when the file is closed.
    if (const int err = file.Close())
        RaiseIoError(err, path);
}
