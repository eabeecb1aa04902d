#include "os/Module.h"

#include <dlfcn.h>
#include <filesystem>
#include <system_error>

namespace {

// The folder of the running executable, whatever path or link started it.
std::filesystem::path ProgramFolder()
{
    std::error_code failed;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", failed);
    return failed ? std::filesystem::path() : self.parent_path();
}

}  // namespace

namespace os {

Module::Module(const char* path)
{
    std::filesystem::path file(path);
    if (file.is_relative()) {
        const std::filesystem::path folder = ProgramFolder();
        if (folder.empty())
            return;
        file = (folder / file).lexically_normal();
    }
    // Every symbol bound now: a library whose own libraries are incomplete fails here, not midway.
    handle_ = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
}

void* Module::Function(const char* name) const
{
    return handle_ ? ::dlsym(handle_, name) : nullptr;
}

}  // namespace os
