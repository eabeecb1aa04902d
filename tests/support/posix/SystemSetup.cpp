#include "SystemSetup.h"

#include <csignal>
#include <filesystem>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

std::string MakeSymlink(const std::string& target, const std::string& link)
{
    std::filesystem::create_symlink(target, link);
    return "";
}

std::string MakeFifo(const std::string& path)
{
    return ::mkfifo(path.c_str(), 0600) == 0 ? "" : "mkfifo failed";
}

std::string WhyNoPermissionBits()
{
    return "";
}

std::uint32_t SetUmask(std::uint32_t mask)
{
    return ::umask(static_cast<mode_t>(mask));
}

std::string WhyPermissionBitsDoNotBind()
{
    return ::geteuid() == 0 ? "permission bits do not stop root" : "";
}

std::string WithFileSizeLimit(std::uint64_t limit, const std::function<void()>& write)
{
    rlimit old {};
    if (::getrlimit(RLIMIT_FSIZE, &old) != 0)
        return "no file-size limit to set";
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit capped = old;
    capped.rlim_cur = limit;
    if (::setrlimit(RLIMIT_FSIZE, &capped) != 0)
        return "the file-size limit cannot be set";
    write();
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    return "";
}
