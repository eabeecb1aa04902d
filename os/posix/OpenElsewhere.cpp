#include "os/Error.h"
#include "os/Files.h"
#include "os/posix/Descriptor.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <vector>

namespace os::posix {

namespace {

constexpr unsigned SysPtrace = 19;  // the capability to read any process's open files

// The line of /proc/self/status that starts with `key`, less the key; "" when there is none.
std::string StatusLine(const std::string& key)
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with(key))
            return line.substr(key.size());
    return "";
}

bool HasCapability(unsigned capability)
{
    const std::string effective = StatusLine("CapEff:");
    return !effective.empty() && ((std::strtoull(effective.c_str(), nullptr, 16) >> capability) & 1) != 0;
}

// The words of `line` that blanks part.
std::vector<std::string> Words(const std::string& line)
{
    std::vector<std::string> words;
    for (std::size_t at = line.find_first_not_of(" \t"); at != std::string::npos; at = line.find_first_not_of(" \t", at)) {
        const std::size_t end = line.find_first_of(" \t", at);
        words.push_back(line.substr(at, end - at));
        at = end;
    }
    return words;
}

// Whether /proc shows this run only the processes of a PID namespace inside another (a container's):
// its own number is then one of several.
bool InInnerPidNamespace()
{
    return Words(StatusLine("NSpid:")).size() > 1;
}

// Whether /proc is mounted to hide other users' processes (hidepid), which only the capability to
// trace them sees through.
bool ProcHidesOthers()
{
    std::ifstream mounts("/proc/self/mountinfo");
    for (std::string line; std::getline(mounts, line);) {
        const std::vector<std::string> fields = Words(line);
        const std::size_t separator = line.find(" - proc ");
        if (fields.size() < 5 || fields[4] != "/proc" || separator == std::string::npos)
            continue;
        const std::size_t at = line.find("hidepid=", separator);
        if (at == std::string::npos)
            return false;
        const std::string value = line.substr(at + 8, line.find_first_of(", ", at) - at - 8);
        return value != "0" && value != "off";
    }
    return false;
}

std::string CommandOf(const std::string& pid)
{
    std::ifstream comm("/proc/" + pid + "/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

bool IsNumber(const char* name)
{
    if (!*name)
        return false;
    for (; *name; ++name)
        if (!std::isdigit(static_cast<unsigned char>(*name)))
            return false;
    return true;
}

// What the descriptor `name` in the open /proc/<pid>/fd leads to. Its status is taken as the system
// last knew it: a file on a server that stopped answering stalls nothing. Fails with EACCES where the
// runner may not follow the descriptors of that process.
Error StatusOf(int fds, const char* name, FileId& id)
{
    struct statx st {};
    if (::statx(fds, name, AT_STATX_DONT_SYNC, STATX_INO, &st) != 0)
        return Failed("statx");
    id = {makedev(st.stx_dev_major, st.stx_dev_minor), 0, st.stx_ino};
    return {};
}

// Adds the process `pid` to `look` where one of its descriptors leads to `id` (with no `id`, only
// looks whether they may be followed); counts it as unseen where they may not.
void LookAtProcess(int proc, const std::string& pid, const FileId* id, ProcLook& look, std::string& firstUnseen,
                   std::size_t& unseen)
{
    const auto notSeen = [&] {
        if (unseen++ == 0)
            firstUnseen = "pid " + pid + " " + CommandOf(pid);
    };
    const int fds = ::openat(proc, (pid + "/fd").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fds < 0) {
        if (errno != ENOENT && errno != ESRCH)  // ended meanwhile: it holds nothing
            notSeen();
        return;
    }
    DIR* dir = ::fdopendir(fds);
    if (!dir) {
        (void)::close(fds);  // only read from
        notSeen();
        return;
    }
    const std::unique_ptr<DIR, int (*)(DIR*)> closer(dir, ::closedir);
    while (const dirent* entry = ::readdir(dir)) {  // NOLINT(concurrency-mt-unsafe): a stream of its own
        FileId found;
        if (!IsNumber(entry->d_name))
            continue;
        const Error err = StatusOf(fds, entry->d_name, found);
        if (err.Code() == EACCES || err.Code() == EPERM) {  // listed, but not to be followed: its open files are unseen
            notSeen();
            return;
        }
        if (!id)
            return;  // one followed: all of them may be
        if (!err && found == *id) {
            look.holders.push_back({std::strtoull(pid.c_str(), nullptr, 10), CommandOf(pid)});
            return;
        }
    }
}

// Why the processes of other users are hidden from this run, if they are: the same for every look
// of a run, so asked once.
const std::string& BlindnessOfRun()
{
    static const std::string blind = []() -> std::string {
        if (InInnerPidNamespace())
            return "this run sees only the processes of its own container (PID namespace)";
        if (ProcHidesOthers() && !HasCapability(SysPtrace))
            return "/proc is mounted with hidepid, which hides other users' processes";
        return "";
    }();
    return blind;
}

}  // namespace

ProcLook LookInProc(const FileId* id)
{
    ProcLook look;
    look.blind = BlindnessOfRun();
    const int proc = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int listed = proc < 0 ? -1 : ::dup(proc);
    DIR* dir = listed < 0 ? nullptr : ::fdopendir(listed);
    if (!dir) {
        const Error err = Failed(proc < 0 ? "open" : listed < 0 ? "dup" : "fdopendir");
        if (listed >= 0)
            (void)::close(listed);  // only read from
        if (proc >= 0)
            (void)::close(proc);  // only read from
        look.blind = "/proc cannot be read (" + err.Text() + ")";
        return look;
    }
    const std::unique_ptr<DIR, int (*)(DIR*)> closer(dir, ::closedir);
    const std::string self = std::to_string(::getpid());
    std::string firstUnseen;
    std::size_t unseen = 0;
    while (const dirent* entry = ::readdir(dir)) {  // NOLINT(concurrency-mt-unsafe): a stream of its own
        if (IsNumber(entry->d_name) && entry->d_name != self)
            LookAtProcess(proc, entry->d_name, id, look, firstUnseen, unseen);
    }
    (void)::close(proc);  // only read from
    if (unseen > 0 && look.blind.empty())
        look.blind = "this run may not see which files " + std::to_string(unseen) + " other processes have open (" + firstUnseen +
                     (unseen > 1 ? ", ..." : "") + "): that takes their user or the capability CAP_SYS_PTRACE";
    return look;
}

}  // namespace os::posix
