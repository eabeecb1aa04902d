#include "os/Shared.h"

#include "os/Error.h"
#include "os/Files.h"
#include "os/System.h"

#include <algorithm>
#include <cstdlib>
#include <cxxabi.h>  // the demangler of GCC's runtime, which MinGW-w64 has too
#include <ostream>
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

Error CopyThroughBuffer(const Handle& in, const Handle& out, std::uint64_t from, std::uint64_t size)
{
    std::vector<char> buffer(1 << 20);
    while (from < size) {
        std::size_t n = 0;
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(size - from, buffer.size()));
        if (const Error err = ReadAt(in, buffer.data(), want, from, n))
            return err;
        if (n == 0)
            return {};
        if (const Error err = Write(out, buffer.data(), n))
            return err;
        from += n;
    }
    return {};
}

}  // namespace shared

std::string NameIn(const Handle& folder, const FileId& id)
{
    std::vector<std::string> names;
    (void)List(folder, names);  // a folder that cannot be listed holds no name that can be told
    for (const std::string& name : names) {
        FileInfo info;
        if (!InfoAt(folder, name, info) && info.id == id)
            return name;
    }
    return "";
}

std::ostream& operator<<(std::ostream& out, const Error& error)
{
    return out << error.Call() << ": " << error.Text() << " (" << error.Code() << ")";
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
