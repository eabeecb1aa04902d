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

extern "C" int OrvandelFindWindow(int argc, char** argv)
{
    const std::optional<std::string> platform = AnsweringPlatform();
    if (!platform)
        return NoDisplayAnswers;
    return RunFindWindow(argc, argv, *platform);
}

// The program calls them through these types: a change of either is a compile error here.
[[maybe_unused]] static constexpr WindowsEntry CheckedEntry = OrvandelWindows;
[[maybe_unused]] static constexpr FindWindowEntry CheckedFindEntry = OrvandelFindWindow;
