#include "os/System.h"

#include "Messages.h"
#include "os/windows/Native.h"

#include <cstdio>
#include <cstdlib>
#include <io.h>

namespace os {

std::string UserName(std::uint64_t owner)
{
    return std::to_string(owner);  // an owner here is the number made of its security identifier
}

unsigned CpuCount()
{
    DWORD_PTR process = 0, system = 0;
    if (::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system) && process != 0) {
        unsigned count = 0;
        for (; process != 0; process &= process - 1)
            ++count;
        // The mask covers one processor group: more than one group means the system's count.
        if (::GetActiveProcessorGroupCount() > 1)
            count = ::GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
        return count > 0 ? count : 1;
    }
    const DWORD all = ::GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
    return all > 0 ? all : 1;
}

bool IsPrivileged()
{
    // An elevated administrator, or the system's own account, may take any file; a filtered token of
    // the same administrator may not.
    static const bool privileged = [] {
        HANDLE token = nullptr;
        if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token))
            return false;
        TOKEN_ELEVATION elevation {};
        DWORD size = 0;
        const bool elevated =
            ::GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size) && elevation.TokenIsElevated;
        alignas(TOKEN_USER) unsigned char user[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
        const bool system = ::GetTokenInformation(token, TokenUser, user, sizeof user, &size) &&
                            ::IsWellKnownSid(reinterpret_cast<TOKEN_USER*>(user)->User.Sid, WinLocalSystemSid);
        ::CloseHandle(token);
        return elevated || system;
    }();
    return privileged;
}

// Today's date and every file time pass through time_t: 32 bits of it would end in January 2038
// (cmake/mingw-w64.cmake asks 32-bit MinGW for 64).
static_assert(sizeof(std::time_t) == 8, "a time_t of 64 bits");

Error LocalTime(std::time_t t, std::tm& local)
{
    // The C runtime's errno_t tells only of a time it cannot convert: Windows' word for that.
    return ::localtime_s(&local, &t) == 0 ? Error() : windows::ErrorOfCode(ERROR_INVALID_PARAMETER, "localtime_s");
}

bool IsTerminal(int stream)
{
    // A console answers for its mode; NUL and other character devices, which _isatty counts, do not.
    DWORD mode = 0;
    return ::_isatty(stream) != 0 && ::GetConsoleMode(reinterpret_cast<HANDLE>(::_get_osfhandle(stream)), &mode);
}

bool IsJournalStream(int)
{
    return false;  // Windows has no service journal that reads priorities from a stream
}

bool LocalSocketAnswers(const std::string&)
{
    return false;  // no display server listens on a local socket here: the windows come with the system
}

namespace {

// Whether the process's window station has a desktop a person sees: not so for a task that runs
// whether or not its user is logged on, nor for a service.
bool VisibleWindowStation()
{
    USEROBJECTFLAGS flags {};
    DWORD size = 0;
    const HWINSTA station = ::GetProcessWindowStation();
    return station && ::GetUserObjectInformationW(station, UOI_FLAGS, &flags, sizeof flags, &size) &&
           (flags.dwFlags & WSF_VISIBLE) != 0;
}

// Whether a window can be made on the process's desktop: not so under Wine without a display, which
// has no driver to draw one. Asked once, with a window never shown.
bool WindowsCanBeMade()
{
    static const bool made = [] {
        const HWND window = ::CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
        if (window)
            ::DestroyWindow(window);
        return window != nullptr;
    }();
    return made;
}

// Whether a person may see what the program shows: a visible desktop on which windows can be made.
bool DesktopShown()
{
    return VisibleWindowStation() && WindowsCanBeMade();
}

// Whether a handle leads somewhere: a file, a pipe or a console.
bool LeadsSomewhere(HANDLE handle)
{
    return handle != nullptr && handle != INVALID_HANDLE_VALUE && ::GetFileType(handle) != FILE_TYPE_UNKNOWN;
}

// Whether the stream's handle leads somewhere the starter handed on.
bool Connected(DWORD stream)
{
    return LeadsSomewhere(::GetStdHandle(stream));
}

// Whether the C library's standard error, where the program writes its reports, leads somewhere: a
// console attached at the start (PrepareProcess), or a file or pipe the starter handed on.
bool StandardErrorConnected()
{
    const int descriptor = ::_fileno(stderr);
    // A windowed program started from Explorer has none.
    return descriptor >= 0 && LeadsSomewhere(reinterpret_cast<HANDLE>(::_get_osfhandle(descriptor)));
}

}  // namespace

bool HasManualPages()
{
    return false;
}

namespace {

// The program is a windowed one, which Windows starts without standard streams: when started from
// a console, it writes there; a redirection the starter made is left as it is.
void JoinStartersConsole()
{
    const bool output = Connected(STD_OUTPUT_HANDLE), errors = Connected(STD_ERROR_HANDLE);
    if ((output && errors) || !::AttachConsole(ATTACH_PARENT_PROCESS))
        return;
    if (!output)
        (void)std::freopen("CONOUT$", "w", stdout);  // NOLINT(cppcoreguidelines-owning-memory): the C library's own stream
    if (!errors)
        (void)std::freopen("CONOUT$", "w", stderr);  // NOLINT(cppcoreguidelines-owning-memory): as above
}

}  // namespace

void PrepareProcess(int& argc, char**& argv)
{
    JoinStartersConsole();
    windows::WriteStandardStreamsAsText();
    windows::TakeArgumentsAsText(argc, argv);
}

bool DesktopNamed()
{
    const char* platform = std::getenv("QT_QPA_PLATFORM");  // NOLINT(concurrency-mt-unsafe): read before any thread starts
    return (platform && *platform) || DesktopShown();
}

void ReportToSystemLog(const std::string& source, const std::string& text, LogKind kind)
{
    if (DesktopShown())
        return;  // a person sees the error box or the console
    std::wstring name;
    const HANDLE log = windows::Wide(source, name) ? ::RegisterEventSourceW(nullptr, name.c_str()) : nullptr;
    if (!log)
        return;  // nowhere left to report to: standard error had it
    const std::wstring line = windows::WideText(text);
    const wchar_t* strings[] = {line.c_str()};
    const bool warning = kind == LogKind::Warning;
    (void)::ReportEventW(log, warning ? EVENTLOG_WARNING_TYPE : EVENTLOG_ERROR_TYPE, 0,
                         warning ? OrvandelRunWarning : OrvandelRunFailed, nullptr, 1, 0, strings, nullptr);
    (void)::DeregisterEventSource(log);
}

void ShowWhereUnheard(const std::string& caption, const std::string& text)
{
    if (!DesktopShown() || StandardErrorConnected())
        return;
    const std::wstring title = windows::WideText(caption), message = windows::WideText(text);
    // Its answer tells nothing: there is only OK, and where no box can open the words are lost anyway.
    (void)::MessageBoxW(nullptr, message.c_str(), title.c_str(), MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

}  // namespace os
