// Holds a journal open for writing as a till program does, sharing it for reading, writing and
// deleting, until the file RELEASE appears; then writes one more line and closes it. It makes
// RELEASE.held once the journal is open. Usage: hold_open.exe JOURNAL RELEASE

#include <string>
#include <windows.h>

namespace {

bool Exists(const std::wstring& path)
{
    return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc != 3)
        return 2;
    const std::wstring release = argv[2];
    HANDLE journal =
        ::CreateFileW(argv[1], FILE_APPEND_DATA | SYNCHRONIZE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (journal == INVALID_HANDLE_VALUE)
        return 1;
    const HANDLE held = ::CreateFileW((release + L".held").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    if (held != INVALID_HANDLE_VALUE)
        ::CloseHandle(held);
    for (int waited = 0; !Exists(release) && waited < 1200; ++waited)
        ::Sleep(100);
    const char line[] = "08:05 a line written after the run\n";
    DWORD written = 0;
    const bool wrote = ::WriteFile(journal, line, sizeof line - 1, &written, nullptr) && written == sizeof line - 1;
    return ::CloseHandle(journal) && wrote ? 0 : 1;
}
