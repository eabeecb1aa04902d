#include "os/Shared.h"

#include "os/Files.h"
#include "os/System.h"

#include <algorithm>
#include <cstdlib>
#include <cxxabi.h>  // the demangler of GCC's runtime, which MinGW-w64 has too
#include <string>
#include <typeinfo>
#include <vector>

namespace os {

Handle& Handle::operator=(Handle&& other) noexcept
{
    if (this != &other) {
        (void)Close();
        value_ = other.Release();
    }
    return *this;
}

namespace shared {

int CopyThroughBuffer(const Handle& in, const Handle& out, std::uint64_t from, std::uint64_t size)
{
    std::vector<char> buffer(1 << 20);
    while (from < size) {
        int err = 0;
        const std::int64_t n =
            ReadAt(in, buffer.data(), static_cast<std::size_t>(std::min<std::uint64_t>(size - from, buffer.size())), from, err);
        if (n < 0)
            return err;
        if (n == 0)
            return 0;
        if (const int failed = Write(out, buffer.data(), static_cast<std::size_t>(n)))
            return failed;
        from += static_cast<std::uint64_t>(n);
    }
    return 0;
}

std::string FolderOfOthers(const Handle& folder, const std::string& part)
{
    FileInfo info;
    if (const int err = InfoOf(folder, info))
        return ErrorText(err);
    if (OwnedByOther(info))
        return "the path goes through the folder " + part + ", which another user owns" + HowToKeepForTheSystem(folder, true);
    if (OthersMayRename(info))
        return "the path goes through the folder " + part + ", in which other users may rename files" +
               HowToKeepForTheSystem(folder, false);
    return "";
}

}  // namespace shared

std::string NameIn(const Handle& folder, const FileId& id)
{
    int err = 0;
    for (const std::string& name : List(folder, err)) {
        FileInfo info;
        if (InfoAt(folder, name, info) == 0 && info.id == id)
            return name;
    }
    return "";
}

std::string TypeName(const std::type_info& type)
{
    int status = 0;
    char* name = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
    std::string readable = status == 0 && name ? name : type.name();
    std::free(name);
    return readable;
}

}  // namespace os
