#include "run/VerifyArchives.h"

#include "os/Files.h"
#include "os/Handle.h"
#include "os/System.h"
#include "source/PathParts.h"
#include "zip/ArchiveCheck.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <ostream>
#include <system_error>

namespace {

// The *.zip files directly in `folder`, in name order; an error leaves its code in `error`.
std::vector<std::string> ArchivesIn(const std::string& folder, std::error_code& error)
{
    std::vector<std::string> archives;
    const std::string prefix = folder.ends_with('/') ? folder : folder + "/";
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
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
    int err = 0;
    const os::Handle file = os::OpenToRead(path, err);
    os::FileInfo info;
    if (err != 0 || (err = os::InfoOf(file, info)) != 0) {
        out << "unreadable " << path << ": " << os::ErrorText(err) << '\n';
        return false;
    }
    if (!info.IsRegular()) {
        out << "unreadable " << path << ": not a regular file\n";
        return false;
    }
    std::map<std::string, uint64_t> entries;
    if (const std::string damage = CheckArchive(file, NamePart(path), entries); !damage.empty()) {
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
            out << "unreadable " << path << ": " << os::ErrorText(error.value()) << '\n';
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
