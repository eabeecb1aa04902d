// Any bytes as a script file give settings or the one clean failure a script's content can cause,
// the same whether read from a file or parsed, and settings that write back and read the same.

#include "failure/Failure.h"
#include "script/ScriptFile.h"

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The outcome of reading: the settings, or nothing after an "Invalid numeric input".
// Any other failure or exception escapes and is reported by the fuzzer.
template <typename Read> std::optional<TScriptSettings> Outcome(Read read)
{
    try {
        return read();
    } catch (const InOutError& failure) {
        if (failure.Code() != IoCode::InvalidNumericInput)
            throw;
        return std::nullopt;
    }
}

// A file in memory that ReadScript opens by its name, as it would open a file on disk: the runner's
// alone, as a root run takes only a script nobody else may write.
const std::string& ScriptPath(const std::string& bytes)
{
    static const int fd = memfd_create("script", 0);
    static const std::string path = "/proc/self/fd/" + std::to_string(fd);
    if (fd < 0 || fchmod(fd, 0600) != 0 || ftruncate(fd, 0) != 0 ||
        pwrite(fd, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size()))
        std::abort();
    return path;
}

bool HoldsLineEnd(const std::string& text)
{
    return text.find('\r') != std::string::npos || text.find('\x1a') != std::string::npos;
}

// The eight lines as the editor writes them, the factor as a decimal number.
std::string Written(const TScriptSettings& s)
{
    std::string bytes;
    for (const std::string& line :
         {s.Sourcepath, std::to_string(s.CompressionFactor), s.Destname, s.Destpath, s.Position, s.Period, s.Days, s.Delete})
        bytes += line + "\r\n";
    return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const auto parsed = Outcome([&] { return ParseScript(bytes); });
    const auto read = Outcome([&] { return ReadScript(ScriptPath(bytes)); });
    if (parsed != read)
        std::abort();
    if (!parsed)
        return 0;
    for (const std::string* text : {&parsed->Sourcepath, &parsed->Destname, &parsed->Destpath, &parsed->Position, &parsed->Period,
                                    &parsed->Days, &parsed->Delete})
        if (HoldsLineEnd(*text))
            std::abort();
    if (ParseScript(Written(*parsed)) != *parsed)
        std::abort();
    return 0;
}
