// Windows' own words for its errors, where a run shows the system's text after a colon ("Cannot
// store ... as ...: <reason>"), and the program's own descriptions of a script file's failures,
// which stay what they were, told from Windows' own codes. The NT statuses come as the calls through
// folder handles return them (os/windows/Native.h).
#include "FailureOf.h"
#include "TempFolder.h"
#include "failure/Failure.h"
#include "os/Error.h"
#include "os/windows/Native.h"
#include "store/Destination.h"

#include <gtest/gtest.h>
#include <string>
#include <windows.h>

namespace {

// FormatMessageW's words for `code`, as a description ends in them: one line, no full stop. "" where
// the system has none (Wine lacks some).
std::string WindowsWords(DWORD code)
{
    wchar_t text[512];
    DWORD length = ::FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_MAX_WIDTH_MASK,
                                    nullptr, code, 0, text, sizeof text / sizeof *text, nullptr);
    while (length > 0 && (text[length - 1] == L' ' || text[length - 1] == L'.'))
        --length;
    std::string words(4 * length, '\0');
    words.resize(static_cast<std::size_t>(::WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), words.data(),
                                                                static_cast<int>(words.size()), nullptr, nullptr)));
    return words;
}

struct Case {
    const char* what;
    DWORD code;  // Windows' error
    NTSTATUS status;  // or the NT status that stands for it; 0 for none
    const char* description;  // what a script file's failure reads, its folder being there
};

TEST(WindowsErrors, AreToldInWindowsOwnWordsAndDescribedAsBefore)
{
    constexpr DWORD DeletePending = 303, QuotaExceeded = 1295;
    const Case cases[] = {
        {"a network share that went away", ERROR_NETNAME_DELETED, 0, "I/O error 64"},
        {"a server not there", ERROR_BAD_NETPATH, 0, "File not found"},
        {"a share not there", ERROR_BAD_NET_NAME, 0, "File not found"},
        {"a name Windows cannot hold", ERROR_INVALID_NAME, 0, "File not found"},
        {"a folder of the path missing", ERROR_PATH_NOT_FOUND, 0, "File not found"},
        {"a file on the way", ERROR_DIRECTORY, 0, "Invalid filename"},
        {"a file another program holds", ERROR_SHARING_VIOLATION, 0, "I/O error 32"},
        {"a range another program locked", ERROR_LOCK_VIOLATION, 0, "I/O error 32"},
        {"a full disk", ERROR_DISK_FULL, 0, "I/O error 112"},
        {"a quota used up", QuotaExceeded, 0, "I/O error 112"},
        {"no access", ERROR_ACCESS_DENIED, 0, "File access denied"},
        {"a write-protected disk", ERROR_WRITE_PROTECT, 0, "File access denied"},
        {"too many open files", ERROR_TOO_MANY_OPEN_FILES, 0, "Too many open files"},
        {"a drive not ready", ERROR_NOT_READY, 0, "I/O error 21"},
        {"a network share that went away, from ntdll", ERROR_NETNAME_DELETED, static_cast<NTSTATUS>(0xC00000C9), "I/O error 64"},
        {"a full disk, from ntdll", ERROR_DISK_FULL, static_cast<NTSTATUS>(0xC000007F), "I/O error 112"},
        {"a file another program holds, from ntdll", ERROR_SHARING_VIOLATION, static_cast<NTSTATUS>(0xC0000043), "I/O error 32"},
        {"a folder opened as a file, from ntdll", ERROR_ACCESS_DENIED, static_cast<NTSTATUS>(0xC00000BA), "File access denied"},
        {"a name marked for deletion, from ntdll", DeletePending, static_cast<NTSTATUS>(0xC0000056), "File not found"},
    };
    TempFolder folder;
    const std::string path = folder / "daily.txt";
    const Destination destination {os::Handle(), "Save_2027_01_03.zip", "c:\\archive\\Save_2027_01_03.zip", "Save.zip"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const os::Error err = c.status != 0 ? os::windows::ErrorOfStatus(c.status, "NtCreateFile")
                                            : os::windows::ErrorOfCode(c.code, "CreateFileW");
        EXPECT_EQ(static_cast<DWORD>(err.Code()), c.code) << err;
        if (const std::string words = WindowsWords(c.code); !words.empty()) {
            EXPECT_EQ(err.Text(), words);
        }
        EXPECT_NE(err.Text(), "Input/output error");  // the C runtime's Unix words
        const StoreFailure fail(destination);
        EXPECT_EQ(FailureOf([&] { fail(err); }), "Cannot store Save.zip as c:\\archive\\Save_2027_01_03.zip: " + err.Text());
        EXPECT_EQ(FailureOf([&] { RaiseIoError(err, path); }), c.description);
    }
    // Where the folder of the script's path is missing, a file not found is a filename that is not valid.
    EXPECT_EQ(FailureOf([] { RaiseIoError(os::windows::ErrorOfCode(ERROR_FILE_NOT_FOUND, "CreateFileW"), "c:\\gone\\x.txt"); }),
              "Invalid filename");
}

// An NT status with no Win32 error of its own is told in ntdll's words, never as another error.
TEST(WindowsErrors, AnNtStatusWithoutAWin32ErrorKeepsItsOwnNumber)
{
    constexpr auto NoWin32Error = static_cast<NTSTATUS>(0xC0000109);  // none in Wine
    if (::RtlNtStatusToDosError(NoWin32Error) != ERROR_MR_MID_NOT_FOUND)
        GTEST_SKIP() << "this system has a Win32 error for it";
    const os::Error err = os::windows::ErrorOfStatus(NoWin32Error, "NtCreateFile");
    EXPECT_EQ(err.Code(), static_cast<int>(NoWin32Error));
    wchar_t words[256];
    const bool told =
        ::FormatMessageW(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_IGNORE_INSERTS, ::GetModuleHandleW(L"ntdll.dll"),
                         static_cast<DWORD>(NoWin32Error), 0, words, 256, nullptr) != 0;
    EXPECT_FALSE(err.Text().empty());
    if (!told) {  // ntdll's words where it has them, else the status's number
        EXPECT_EQ(err.Text(), "NT status 0xC0000109");
    }
    EXPECT_FALSE(err.Is(os::Condition::NotFound));
}

}  // namespace
