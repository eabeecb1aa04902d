#include "Unzip.h"

#include <string>
#include <utility>
#include <windows.h>

namespace {

// Wine's own conversions between its drive paths and the host's; absent on Windows itself.
using ToUnix = char*(__cdecl*)(const wchar_t*);
using ToDos = wchar_t*(__cdecl*)(const char*);

template <typename Function> Function WineFunction(const char* name)
{
    return reinterpret_cast<Function>(reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"kernel32"), name)));
}

std::string HostPath(const std::string& path)
{
    const auto toUnix = WineFunction<ToUnix>("wine_get_unix_file_name");
    std::wstring wide(path.size(), L'\0');
    wide.resize(static_cast<std::size_t>(::MultiByteToWideChar(CP_ACP, 0, path.data(), static_cast<int>(path.size()), wide.data(),
                                                               static_cast<int>(wide.size()))));
    char* unix = toUnix ? toUnix(wide.c_str()) : nullptr;
    const std::string result = unix ? unix : "";
    if (unix)
        ::HeapFree(::GetProcessHeap(), 0, unix);
    return result;
}

std::string ReadAll(const wchar_t* path)
{
    std::string bytes;
    const HANDLE file = ::CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return bytes;
    char buffer[4096];
    for (DWORD n = 0; ::ReadFile(file, buffer, sizeof buffer, &n, nullptr) && n > 0;)
        bytes.append(buffer, n);
    ::CloseHandle(file);
    return bytes;
}

std::wstring Wide(const std::string& bytes)
{
    std::wstring wide(bytes.size(), L'\0');
    wide.resize(static_cast<std::size_t>(::MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()),
                                                               wide.data(), static_cast<int>(wide.size()))));
    return wide;
}

// Runs the host's unzip with `arguments` (host paths, single-quoted) through the host's shell, which
// leaves its output and exit status in files: Wine hands a host program neither pipes nor its exit
// status. Returns that status (-1 when no unzip can be run), and the output in `out`.
int RunUnzip(const std::string& arguments, std::string& out)
{
    const auto toDos = WineFunction<ToDos>("wine_get_dos_file_name");
    wchar_t* shell = toDos ? toDos("/bin/sh") : nullptr;
    wchar_t folder[MAX_PATH + 1] = {}, output[MAX_PATH + 1] = {}, status[MAX_PATH + 1] = {};
    if (!shell || !::GetTempPathW(MAX_PATH + 1, folder) || !::GetTempFileNameW(folder, L"unz", 0, output) ||
        !::GetTempFileNameW(folder, L"unz", 0, status))
        return -1;  // not under Wine: no unzip to ask
    std::string outputPath, statusPath;
    for (const auto& [wide, path] : {std::pair {output, &outputPath}, std::pair {status, &statusPath}}) {
        std::string bytes(MAX_PATH * 4, '\0');
        bytes.resize(static_cast<std::size_t>(::WideCharToMultiByte(CP_ACP, 0, wide, -1, bytes.data(),
                                                                    static_cast<int>(bytes.size()), nullptr, nullptr)) -
                     1);
        *path = HostPath(bytes);
    }
    // The status is renamed into place whole, once unzip is done: its name is the sign to read.
    const std::string script = "unzip " + arguments + " >'" + outputPath + "' 2>/dev/null; echo $? >'" + statusPath +
                               ".part' && mv '" + statusPath + ".part' '" + statusPath + "'";
    std::wstring command = L"\"" + std::wstring(shell) + L"\" -c \"" + Wide(script) + L"\"";
    ::HeapFree(::GetProcessHeap(), 0, shell);
    STARTUPINFOW start {};
    start.cb = sizeof start;
    PROCESS_INFORMATION process {};
    if (!::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &start, &process))
        return -1;
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);  // Wine signals it at once, not when the host program ends
    std::string code;
    for (int waited = 0; (code = ReadAll(status)).empty() && waited < 120000; waited += 10)
        ::Sleep(10);  // until the status stands there, or two minutes have passed
    out = ReadAll(output);
    ::DeleteFileW(output);
    ::DeleteFileW(status);
    return code.empty() ? -1 : std::stoi(code);
}

std::string Quoted(const std::string& text)
{
    return "'" + text + "'";
}

}  // namespace

int UnzipTest(const std::string& archive)
{
    std::string ignored;
    return RunUnzip("-tqq " + Quoted(HostPath(archive)), ignored);
}

std::string Unzipped(const std::string& archive, const std::string& entry)
{
    std::string out;
    return RunUnzip("-p " + Quoted(HostPath(archive)) + " " + Quoted(entry), out) == 0 ? out : "";
}
