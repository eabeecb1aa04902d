#include "SystemSetup.h"

std::string MakeSymlink(const std::string&, const std::string&)
{
    return "Wine makes no symbolic links";
}

std::string MakeFifo(const std::string&)
{
    return "Windows has no FIFOs";
}

std::string WhyNoPermissionBits()
{
    return "Windows keeps no permission bits, only a read-only attribute and an access list";
}

std::uint32_t SetUmask(std::uint32_t)
{
    return 0;
}

std::string WhyPermissionBitsDoNotBind()
{
    return "Windows keeps no permission bits, only a read-only attribute and an access list";
}

std::string WithFileSizeLimit(std::uint64_t, const std::function<void()>&)
{
    return "Windows has no file-size limit for a process";
}
