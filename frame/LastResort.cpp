#include "frame/LastResort.h"

#include "os/Paths.h"
#include "os/System.h"

#include <cstdio>
#include <typeinfo>

std::string LastResortText(const std::exception& failure, const std::string& module)
{
    char position[32];
    (void)std::snprintf(position, sizeof position, "%p", static_cast<const void*>(&failure));  // always fits
    std::string description = failure.what();
    if (!description.empty() && description.back() != '.')
        description += '.';
    return "Exception " + os::TypeName(typeid(failure)) + " in module " + module + " at " + position + ".\n" + description;
}

std::string ModuleName(int argc, char** argv)
{
    const std::string path = argc > 0 && argv[0] ? argv[0] : "Orvandel";
    const std::size_t separator = os::LastSeparator(path);
    return separator == std::string::npos ? path : path.substr(separator + 1);
}
