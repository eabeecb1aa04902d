// Runs a command on a window station of its own, whose desktop nobody sees: as Task Scheduler runs
// a task "whether the user is logged on or not". Returns the command's exit code (125 when it could
// not be started). Usage: hidden_desktop.exe PROGRAM [ARGUMENT]...

#include <cstdio>
#include <string>
#include <windows.h>

namespace {

// The command line Windows' C runtime splits back into the same arguments.
std::wstring Quoted(const std::wstring& argument)
{
    std::wstring quoted = L"\"";
    std::size_t backslashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        quoted.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        backslashes = 0;
        quoted += c;
    }
    quoted.append(2 * backslashes, L'\\');
    return quoted + L"\"";
}

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc < 2) {
        std::fputs("usage: hidden_desktop PROGRAM [ARGUMENT]...\n", stderr);
        return 125;
    }
    // A window station made here is not the interactive one: it has no visible desktop.
    const HWINSTA station = ::CreateWindowStationW(L"OrvandelHidden", 0, WINSTA_ALL_ACCESS, nullptr);
    const HWINSTA own = ::GetProcessWindowStation();
    if (!station || !::SetProcessWindowStation(station))
        return 125;
    const HDESK desktop = ::CreateDesktopW(L"Default", nullptr, nullptr, 0, GENERIC_ALL, nullptr);
    ::SetProcessWindowStation(own);
    if (!desktop)
        return 125;

    std::wstring command;
    for (int i = 1; i < argc; ++i)
        command += (i > 1 ? L" " : L"") + Quoted(argv[i]);
    std::wstring place = L"OrvandelHidden\\Default";
    STARTUPINFOW start {};
    start.cb = sizeof start;
    start.lpDesktop = place.data();
    PROCESS_INFORMATION process {};
    // The standard streams are handed on, as a console a task writes to would be.
    if (!::CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &start, &process))
        return 125;
    ::WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 125;
    ::GetExitCodeProcess(process.hProcess, &code);
    return static_cast<int>(code);
}
