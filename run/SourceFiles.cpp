#include "run/SourceFiles.h"

#include "run/FileOps.h"
#include "run/PathParts.h"
#include "run/Wildcard.h"
#include "script/Failure.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

namespace {

bool SameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool Unchanged(const struct stat& before, const struct stat& now)
{
    return SameFile(before, now) && before.st_size == now.st_size &&
           before.st_mtim.tv_sec == now.st_mtim.tv_sec && before.st_mtim.tv_nsec == now.st_mtim.tv_nsec;
}

// What must never go into the archive: the archive itself and a temporary file of its writing.
class ArchiveGuard {
public:
    explicit ArchiveGuard(const std::string& archive) : name_(NamePart(archive))
    {
        exists_ = ::stat(archive.c_str(), &st_) == 0;
    }
    bool Excludes(const std::string& name, const struct stat& st) const
    {
        if (exists_ && SameFile(st, st_))
            return true;
        // libzip writes "<archive>.XXXXXX" beside the archive; a crash can leave one behind.
        return name.size() == name_.size() + 7 && name.starts_with(name_ + ".");
    }

private:
    std::string name_;
    struct stat st_ {};
    bool exists_ = false;
};

void CollectFromFolder(const std::string& item, const ArchiveGuard& guard, std::map<std::string, SourceFile>& files)
{
    const std::string prefix = item.rfind('/') == std::string::npos ? "" : DirectoryPart(item);
    const std::string pattern = NamePart(item);
    const std::string folder = prefix.empty() ? "." : prefix;

    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
    if (!dir)
        throw Failure("Cannot read the folder " + folder + ": " + Reason(errno));
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir.get());
        if (!entry && errno != 0)
            throw Failure("Cannot read the folder " + folder + ": " + Reason(errno));
        if (!entry)
            return;
        const std::string name = entry->d_name;
        SourceFile file {prefix + name, name, {}};
        if (name.starts_with('.') || !MatchesWildcard(pattern, name))
            continue;
        if (::fstatat(dirfd(dir.get()), name.c_str(), &file.st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT)
                continue;  // gone since the folder was listed: not archived, and not the folder's failure
            // a folder that can be listed but not searched, for one
            throw Failure("Cannot read the folder " + folder + ": " + Reason(errno));
        }
        if (S_ISREG(file.st.st_mode) && !guard.Excludes(name, file.st))
            files.insert_or_assign(name, file);
    }
}

}  // namespace

std::vector<SourceFile> CollectFiles(const std::vector<std::string>& items, const std::string& archive)
{
    const ArchiveGuard guard(archive);
    std::map<std::string, SourceFile> byName;
    for (const auto& item : items)
        CollectFromFolder(item, guard, byName);
    std::vector<SourceFile> files;
    for (auto& [name, file] : byName)
        files.push_back(std::move(file));
    return files;
}

void DeleteUnchanged(const std::vector<SourceFile>& files, const std::map<std::string, uint64_t>& entrySizes)
{
    for (const auto& file : files) {
        const auto entry = entrySizes.find(file.name);
        struct stat now {};
        if (entry == entrySizes.end() || entry->second != static_cast<uint64_t>(file.st.st_size) ||
            ::lstat(file.path.c_str(), &now) != 0 || !Unchanged(file.st, now))
            continue;
        ::unlink(file.path.c_str());
    }
}
