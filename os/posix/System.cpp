#include "os/System.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <pwd.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace os {

std::string UserName(std::uint64_t owner)
{
    struct passwd entry {};
    struct passwd* found = nullptr;
    std::vector<char> buffer(16384);
    if (::getpwuid_r(static_cast<uid_t>(owner), &entry, buffer.data(), buffer.size(), &found) == 0 && found)
        return found->pw_name;
    return std::to_string(owner);
}

unsigned CpuCount()
{
    cpu_set_t cpus;
    if (::sched_getaffinity(0, sizeof cpus, &cpus) == 0)
        return static_cast<unsigned>(std::max(1, CPU_COUNT(&cpus)));
    return std::max(1u, std::thread::hardware_concurrency());
}

bool IsPrivileged()
{
    static const bool privileged = ::geteuid() == 0;  // the process never changes who it is: asked once
    return privileged;
}

Error LocalTime(std::time_t t, std::tm& local)
{
    return ::localtime_r(&t, &local) ? Error() : Error(errno, "localtime_r");
}

bool IsTerminal(int stream)
{
    return ::isatty(stream) == 1;
}

bool IsJournalStream(int stream)
{
    const char* journal =
        std::getenv("JOURNAL_STREAM");  // NOLINT(concurrency-mt-unsafe): read before threads start or under the frame
    unsigned long long device = 0, inode = 0;
    struct stat st {};
    return journal && std::sscanf(journal, "%llu:%llu", &device, &inode) == 2 && ::fstat(stream, &st) == 0 &&
           static_cast<unsigned long long>(st.st_dev) == device && static_cast<unsigned long long>(st.st_ino) == inode;
}

bool LocalSocketAnswers(const std::string& path)
{
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const bool answered = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    (void)::close(fd);  // a probe's socket: nothing was written to it
    return answered;
}

bool HasManualPages()
{
    return true;
}

void PrepareProcess(int&, char**&)
{
    // With no TZ the C library looks at /etc/localtime again each time it converts a time, and libzip
    // converts every entry's: tens of thousands of file lookups in a large run. Naming that same file
    // once gives the same local time without them.
    // NOLINTBEGIN(concurrency-mt-unsafe): no thread has started yet
    if (std::getenv("TZ") == nullptr)
        ::setenv("TZ", ":/etc/localtime", 0);
    // NOLINTEND(concurrency-mt-unsafe)
    // A write past the file-size limit (ulimit -f) would end the program at once, silent, its
    // temporary files left behind; ignored, it fails with EFBIG like any write that fails.
    (void)std::signal(SIGXFSZ, SIG_IGN);
}

bool DesktopNamed()
{
    for (const char* name : {"QT_QPA_PLATFORM", "WAYLAND_DISPLAY", "DISPLAY"}) {
        const char* value = std::getenv(name);  // NOLINT(concurrency-mt-unsafe): read before any thread starts
        if (value && *value)
            return true;
    }
    return false;
}

void ReportToSystemLog(const std::string&, const std::string&, LogKind)
{
    // The journal already reads standard error, with the priority the frame puts before the line.
}

void ShowWhereUnheard(const std::string&, const std::string&)
{
    // Started from a desktop's menu, the program has its windows (the menu entry comes with them).
}

}  // namespace os
