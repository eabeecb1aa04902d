#include "os/Module.h"

#include "os/windows/Native.h"

#include <string>
#include <windows.h>

namespace os {

namespace {

// The folder of the running executable, with its final backslash; "" when it cannot be told.
std::wstring ProgramFolder()
{
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0)
            return L"";
        if (n < path.size()) {
            path.resize(n);
            break;
        }
        path.resize(path.size() * 2);
    }
    return path.substr(0, path.find_last_of(L"\\/") + 1);
}

bool IsRelative(const std::wstring& path)
{
    return !(path.size() >= 2 && (path[1] == L':' || (path[0] == L'\\' && path[1] == L'\\')));
}

}  // namespace

Module::Module(const char* path)
{
    std::wstring file;
    if (!windows::Wide(path, file))
        return;
    if (IsRelative(file)) {
        const std::wstring folder = ProgramFolder();
        if (folder.empty())
            return;
        file = folder + file;
    }
    // Only the program's own folder and the system's are searched for the libraries it needs.
    handle_ = LoadLibraryExW(file.c_str(), nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
}

void* Module::Function(const char* name) const
{
    return handle_ ? reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle_), name)) : nullptr;
}

}  // namespace os
