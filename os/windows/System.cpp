#include "os/System.h"

#include "os/windows/Native.h"

#include <cerrno>
#include <io.h>
#include <system_error>

namespace os {

std::string ErrorText(int err)
{
    // The C runtime of Windows knows none of POSIX's later numbers by name.
    switch (err) {
    case ELOOP:
        return "Too many levels of symbolic links";
    case EOPNOTSUPP:
        return "Operation not supported";
    case ETXTBSY:
        return "Text file busy";
    default:
        return std::generic_category().message(err);
    }
}

int QuotaExceeded()
{
    return 0;  // a quota that ran out reads as a full disk (ENOSPC)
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
    // An elevated administrator may take any file; a filtered token of the same account may not.
    static const bool privileged = [] {
        HANDLE token = nullptr;
        if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token))
            return false;
        TOKEN_ELEVATION elevation {};
        DWORD size = 0;
        const bool elevated =
            ::GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size) && elevation.TokenIsElevated;
        ::CloseHandle(token);
        return elevated;
    }();
    return privileged;
}

bool LocalTime(std::time_t t, std::tm& local)
{
    return ::localtime_s(&local, &t) == 0;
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

}  // namespace os
