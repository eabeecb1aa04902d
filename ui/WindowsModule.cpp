// The entry of the windows module, which the program loads only where a display is named.

#include "frame/WindowsModule.h"

#include "ui/Display.h"
#include "ui/Windows.h"

#include <optional>
#include <string>

extern "C" int OrvandelWindows(int argc, char** argv, const char* scriptPath, bool verbose)
{
    const std::optional<std::string> platform = AnsweringPlatform();
    if (!platform)
        return NoDisplayAnswers;
    return RunWithWindows(argc, argv, *platform, scriptPath, verbose);
}

// The program calls it through this type: a change of either is a compile error here.
[[maybe_unused]] static constexpr WindowsEntry CheckedEntry = OrvandelWindows;
