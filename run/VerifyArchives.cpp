#include "run/VerifyArchives.h"

#include "posix/ErrnoText.h"
#include "posix/FileDescriptor.h"
#include "source/PathParts.h"
#include "zip/ArchiveCheck.h"
#include "zip/FileOps.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <ostream>
#include <sys/stat.h>
#include <system_error>

namespace {

// The *.zip files directly in `folder`, in name order; an error leaves its code in `error`.
std::vector<std::string> ArchivesIn(const std::string& folder, std::error_code& error)
{
    std::vector<std::string> archives;
    const std::string prefix = folder.ends_with('/') ? folder : folder + "/";
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename();
        if (!name.starts_with('.') && name.ends_with(".zip") && it->is_regular_file(error))
            archives.push_back(prefix + name);
    }
    std::sort(archives.begin(), archives.end());
    return archives;
}

// One archive's line; whether it is sound.
bool VerifyOne(const std::string& path, std::ostream& out)
{
    // Never waits on a FIFO, and a folder met here was named inside one: only regular files are read.
    const FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat st {};
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0) {
        out << "unreadable " << path << ": " << ErrnoText(errno) << '\n';
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        out << "unreadable " << path << ": not a regular file\n";
        return false;
    }
    std::map<std::string, uint64_t> entries;
    if (const std::string damage = CheckArchive(DescriptorPath(fd.get()), NamePart(path), entries); !damage.empty()) {
        out << "damaged " << path << ": " << damage << '\n';
        return false;
    }
    out << "ok " << path << '\n';
    return true;
}

}  // namespace

bool VerifyArchives(const std::vector<std::string>& paths, std::ostream& out)
{
    bool sound = true;
    for (const std::string& path : paths) {
        std::error_code error;
        if (!std::filesystem::is_directory(path, error)) {
            sound = VerifyOne(path, out) && sound;
            out.flush();
            continue;
        }
        const std::vector<std::string> archives = ArchivesIn(path, error);
        if (error) {
            out << "unreadable " << path << ": " << ErrnoText(error.value()) << '\n';
            sound = false;
            continue;
        }
        if (archives.empty())
            out << "no archive in " << path << '\n';
        for (const std::string& archive : archives) {
            sound = VerifyOne(archive, out) && sound;
            out.flush();  // a long check shows as it goes, in a terminal or the journal
        }
    }
    return sound;
}
