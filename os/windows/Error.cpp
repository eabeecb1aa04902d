#include "os/Error.h"

#include "os/windows/Native.h"

#include <cstdio>
#include <windows.h>

namespace os {

using windows::CantResolveFilename;
using windows::DeletePending;
using windows::DiskQuotaExceeded;
using windows::ReparsePointEncountered;
using windows::StoppedOnSymlink;

namespace {

// The system's message for an error, in the user's language, on one line and without its full stop;
// for an NT status that has no Win32 error (kept as a negative code), ntdll's. "" when it has none.
std::string SystemMessage(int code)
{
    const bool status = code < 0;
    const DWORD flags = (status ? FORMAT_MESSAGE_FROM_HMODULE : FORMAT_MESSAGE_FROM_SYSTEM) | FORMAT_MESSAGE_IGNORE_INSERTS |
                        FORMAT_MESSAGE_MAX_WIDTH_MASK;
    wchar_t text[512];
    DWORD length = ::FormatMessageW(flags, status ? ::GetModuleHandleW(L"ntdll.dll") : nullptr, static_cast<DWORD>(code), 0, text,
                                    sizeof text / sizeof *text, nullptr);
    while (length > 0 &&
           (text[length - 1] == L' ' || text[length - 1] == L'\r' || text[length - 1] == L'\n' || text[length - 1] == L'.'))
        --length;
    return windows::TextOf(std::wstring(text, length));
}

}  // namespace

bool Error::Is(Condition condition) const
{
    const auto e = static_cast<DWORD>(code_);
    switch (condition) {
    case Condition::NotFound:
        return e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND || e == ERROR_INVALID_DRIVE || e == ERROR_BAD_NETPATH ||
               e == ERROR_BAD_NET_NAME || e == ERROR_INVALID_NAME || e == ERROR_BAD_PATHNAME || e == DeletePending;
    case Condition::NotFolder:
        return e == ERROR_DIRECTORY;
    case Condition::Exists:
        return e == ERROR_FILE_EXISTS || e == ERROR_ALREADY_EXISTS;
    case Condition::Link:
        return e == CantResolveFilename || e == StoppedOnSymlink || e == ReparsePointEncountered;
    case Condition::InUse:
        return e == ERROR_SHARING_VIOLATION || e == ERROR_LOCK_VIOLATION || e == ERROR_BUSY || e == ERROR_USER_MAPPED_FILE;
    case Condition::NoSpace:
        return e == ERROR_DISK_FULL || e == ERROR_HANDLE_DISK_FULL || e == DiskQuotaExceeded;
    case Condition::AccessDenied:
        return e == ERROR_ACCESS_DENIED || e == ERROR_PRIVILEGE_NOT_HELD || e == ERROR_NETWORK_ACCESS_DENIED ||
               e == ERROR_CANNOT_MAKE || e == ERROR_WRITE_PROTECT;
    case Condition::TooManyOpen:
        return e == ERROR_TOO_MANY_OPEN_FILES;
    case Condition::NoHardLinks:
        return e == ERROR_NOT_SUPPORTED || e == ERROR_INVALID_FUNCTION || e == ERROR_CALL_NOT_IMPLEMENTED;
    }
    return false;
}

std::string Error::Text() const
{
    if (std::string message = SystemMessage(code_); !message.empty())
        return message;
    // A system without the message (Wine lacks some, and every NT status's).
    if (code_ >= 0)
        return "Windows error " + std::to_string(code_);
    char status[32];
    (void)std::snprintf(status, sizeof status, "NT status 0x%08lX", static_cast<unsigned long>(static_cast<DWORD>(code_)));
    return status;
}

Error ErrorOf(Condition condition, const char* call)
{
    const auto of = [call](DWORD code) { return Error(static_cast<int>(code), call); };
    switch (condition) {
    case Condition::NotFound:
        return of(ERROR_FILE_NOT_FOUND);
    case Condition::NotFolder:
        return of(ERROR_DIRECTORY);
    case Condition::Exists:
        return of(ERROR_FILE_EXISTS);
    case Condition::Link:
        return of(CantResolveFilename);
    case Condition::InUse:
        return of(ERROR_SHARING_VIOLATION);
    case Condition::NoSpace:
        return of(ERROR_DISK_FULL);
    case Condition::AccessDenied:
        return of(ERROR_ACCESS_DENIED);
    case Condition::TooManyOpen:
        return of(ERROR_TOO_MANY_OPEN_FILES);
    case Condition::NoHardLinks:
        return of(ERROR_NOT_SUPPORTED);
    }
    return of(ERROR_GEN_FAILURE);
}

}  // namespace os
