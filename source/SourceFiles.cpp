#include "source/SourceFiles.h"

#include "posix/ErrnoText.h"
#include "script/Failure.h"
#include "source/PathParts.h"
#include "source/SafeFolder.h"
#include "source/Wildcard.h"
#include "zip/FileOps.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <type_traits>
#include <unistd.h>
#include <utility>

namespace {

// What stands at a listed file's name now is still that file: a regular file, the same one.
bool StillListed(const SourceFile& file, const struct stat& now)
{
    return S_ISREG(now.st_mode) && SameFile(now, file.st);
}

bool SameTime(const timespec& a, const timespec& b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// The status time too: a file rewritten in place at the same size, its modification time put back,
// is no longer the file that was read.
bool Unchanged(const struct stat& before, const struct stat& now)
{
    return SameFile(before, now) && before.st_size == now.st_size && SameTime(before.st_mtim, now.st_mtim) &&
           SameTime(before.st_ctim, now.st_ctim);
}

// Run as root, a file with a second name elsewhere is archived only when the folder's owner owns it:
// anyone may link another user's file into a folder they can write, for root to read it into an archive.
bool LinkedFromElsewhere(const struct stat& file, const struct stat& folder)
{
    return RunsAsRoot() && file.st_nlink > 1 && file.st_uid != folder.st_uid;
}

std::unique_ptr<DIR, int (*)(DIR*)> ListingOf(const SourceFolder& folder, const std::string& shown)
{
    // The listing reads through a descriptor of its own, so the folder's stays free for openat.
    const int fd = ::openat(folder.fd.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = fd < 0 ? nullptr : ::fdopendir(fd);
    if (!dir) {
        const int err = errno;
        if (fd >= 0)
            (void)::close(fd);  // only read from
        throw Failure("Cannot read the folder " + shown + ": " + ErrnoText(err));
    }
    return {dir, ::closedir};
}

void CollectFromFolder(const std::string& item, const Exclusions& exclusions, std::map<std::string, SourceFile>& files)
{
    const std::string prefix = FolderPrefix(item);
    const std::string pattern = NamePart(item);
    const std::string shown = prefix.empty() ? "." : prefix;
    auto folder = std::make_shared<SourceFolder>(SourceFolder {prefix, OpenFolder(prefix, "Cannot read the folder " + shown)});
    RefuseFolderOpenToOthers(folder->fd.get(), "Will not archive the folder " + shown);
    struct stat folderStatus {};
    if (::fstat(folder->fd.get(), &folderStatus) != 0)
        throw Failure("Cannot read the folder " + shown + ": " + ErrnoText(errno));

    const bool inWorkingFolder = exclusions.IsWorkingFolder(*folder);
    const auto dir = ListingOf(*folder, shown);
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir.get());  // NOLINT(concurrency-mt-unsafe): a stream of its own
        if (!entry && errno != 0)
            throw Failure("Cannot read the folder " + shown + ": " + ErrnoText(errno));
        if (!entry)
            return;
        const std::string name = entry->d_name;
        if (name.starts_with('.') || !MatchesWildcard(pattern, name))
            continue;
        SourceFile file {folder, name, name, {}};
        if (::fstatat(folder->fd.get(), name.c_str(), &file.st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT)
                continue;  // gone since the folder was listed: not archived, and not the folder's failure
            // a folder that can be listed but not searched, for one
            throw Failure("Cannot read the folder " + shown + ": " + ErrnoText(errno));
        }
        if (S_ISREG(file.st.st_mode) && !LinkedFromElsewhere(file.st, folderStatus) &&
            !exclusions.Excludes(name, file.st, inWorkingFolder))
            files.insert_or_assign(name, std::move(file));
    }
}

}  // namespace

Exclusions::Exclusions(const std::string& archive, const std::vector<std::string>& excluded) : archiveName_(NamePart(archive))
{
    // Without it the working archive could not be told from a source file of the same name.
    if (::stat(FolderOf(archive).c_str(), &workingFolder_) != 0)
        throw Failure("Cannot read the working folder " + FolderOf(archive) + ": " + ErrnoText(errno));
    struct stat st {};
    for (const auto& path : excluded)
        if (::stat(path.c_str(), &st) == 0)
            files_.push_back(st);
}

bool Exclusions::IsWorkingFolder(const SourceFolder& folder) const
{
    struct stat here {};
    return ::fstat(folder.fd.get(), &here) == 0 && SameFile(here, workingFolder_);
}

bool Exclusions::Excludes(const std::string& name, const struct stat& st, bool inWorkingFolder) const
{
    for (const auto& file : files_)
        if (SameFile(file, st))
            return true;
    // A file of the archive's name in another folder is an ordinary file; its temporaries are hidden.
    return inWorkingFolder && name == archiveName_;
}

std::vector<SourceFile> CollectFiles(const std::vector<std::string>& items, const Exclusions& exclusions)
{
    std::map<std::string, SourceFile> byName;
    for (const auto& item : items)
        CollectFromFolder(item, exclusions, byName);
    std::vector<SourceFile> files;
    files.reserve(byName.size());
    for (auto& [name, file] : byName)
        files.push_back(std::move(file));
    return files;
}

FileDescriptor OpenListed(const SourceFile& file, struct stat* now)
{
    FileDescriptor fd(
        ::openat(file.folder->fd.get(), file.fileName.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.get() < 0) {
        if (errno == ELOOP)
            errno = ESTALE;  // a symbolic link now stands at the name
        return fd;
    }
    struct stat st {};
    const int err = ::fstat(fd.get(), &st) != 0 ? errno : StillListed(file, st) ? 0 : ESTALE;
    if (err != 0) {
        (void)fd.Close();
        errno = err;  // read by the caller, after the close that may have set it
        return fd;
    }
    if (now)
        *now = st;
    return fd;
}

void DropSwappedFiles(std::vector<SourceFile>& files)
{
    std::erase_if(files, [](const SourceFile& file) {
        struct stat now {};
        if (::fstatat(file.folder->fd.get(), file.fileName.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0)
            return !StillListed(file, now);
        if (errno == ENOENT)
            return true;
        throw Failure("Cannot read " + file.Path() + ": " + ErrnoText(errno));
    });
}

std::vector<std::string> DeleteArchivedOriginals(const std::vector<SourceFile>& files,
                                                 const std::map<std::string, uint64_t>& entrySizes)
{
    std::vector<std::string> failures;
    for (const auto& file : files) {
        const auto entry = entrySizes.find(file.name);
        struct stat now {};
        if (entry == entrySizes.end() || entry->second != static_cast<uint64_t>(file.st.st_size) ||
            ::fstatat(file.folder->fd.get(), file.fileName.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 || !Unchanged(file.st, now))
            continue;
        if (::unlinkat(file.folder->fd.get(), file.fileName.c_str(), 0) != 0 && errno != ENOENT)
            failures.push_back("Cannot delete " + file.Path() + ": " + ErrnoText(errno));
    }
    return failures;
}
