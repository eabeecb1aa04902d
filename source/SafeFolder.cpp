#include "source/SafeFolder.h"

#include "posix/ErrnoText.h"
#include "script/Failure.h"
#include "zip/FileOps.h"

#include <algorithm>
#include <cerrno>
#include <deque>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

constexpr int MaxLinks = 40;  // as the kernel allows on one path

std::deque<std::string> PathParts(const std::string& path)
{
    std::deque<std::string> parts;
    size_t start = 0;
    while (start <= path.size()) {
        const size_t slash = std::min(path.find('/', start), path.size());
        if (slash > start)
            parts.push_back(path.substr(start, slash - start));
        start = slash + 1;
    }
    return parts;
}

std::string LinkTarget(int link)
{
    std::string target(4096, '\0');
    const ssize_t n = ::readlinkat(link, "", target.data(), target.size());
    if (n < 0)
        return {};
    target.resize(static_cast<size_t>(n));
    return target;
}

[[noreturn]] void Refuse(const std::string& what, const std::string& why)
{
    throw Failure(what + ": " + why);
}

FileDescriptor StartOf(const std::string& path)
{
    return FileDescriptor(::open(path.starts_with('/') ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
}

bool OwnedByRootOrRunner(const struct stat& st)
{
    return st.st_uid == 0 || st.st_uid == ::geteuid();
}

bool OpenToOthers(const struct stat& st)
{
    return (st.st_mode & (S_IWGRP | S_IWOTH)) && !(st.st_mode & S_ISVTX);
}

// What a walk asks of the folders it passes through.
enum class Trust {
    Links,  // only links that root or the runner owns are followed
    LinksAndFolders,  // and every folder is root's or the runner's, and no one else may rename in it
};

// A folder another user controls: they could swap what lies below it for folders of their own.
void RefuseFolderOfOthers(int folder, const std::string& part, const std::string& what)
{
    struct stat st {};
    if (::fstat(folder, &st) != 0)
        Refuse(what, ErrnoText(errno));
    if (!OwnedByRootOrRunner(st))
        Refuse(what, "the path goes through the folder " + part + ", which another user owns");
    if (OpenToOthers(st))
        Refuse(what, "the path goes through the folder " + part + ", in which other users may rename files");
}

// Walks the path one name at a time, each opened without following it: a link is followed only
// when root or the runner owns it. With `whereMissing` set, a name that does not exist ends the
// walk with no folder instead of a failure.
FileDescriptor WalkTrustedLinks(const std::string& path, const std::string& what, bool whereMissing = false,
                                Trust trust = Trust::Links)
{
    FileDescriptor at = StartOf(path);
    if (trust == Trust::LinksAndFolders && at.get() >= 0)
        RefuseFolderOfOthers(at.get(), path.starts_with('/') ? "/" : ".", what);
    std::deque<std::string> parts = PathParts(path);
    int links = 0;
    while (!parts.empty() && at.get() >= 0) {
        const std::string part = parts.front();
        parts.pop_front();
        if (part == ".")
            continue;
        FileDescriptor next(::openat(at.get(), part.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        struct stat st {};
        if (next.get() < 0 && whereMissing && (errno == ENOENT || errno == ENOTDIR))
            return FileDescriptor();
        if (next.get() < 0 || ::fstat(next.get(), &st) != 0)
            Refuse(what, ErrnoText(errno));
        if (S_ISLNK(st.st_mode)) {
            if (st.st_uid != 0 && st.st_uid != ::geteuid())
                Refuse(what, "the path goes through the symbolic link " + part + ", which another user owns");
            const std::string target = LinkTarget(next.get());
            if (target.empty() || ++links > MaxLinks)
                Refuse(what, ErrnoText(target.empty() ? errno : ELOOP));
            if (target.starts_with('/'))
                at = StartOf(target);
            const std::deque<std::string> inner = PathParts(target);
            parts.insert(parts.begin(), inner.begin(), inner.end());
            continue;
        }
        if (!S_ISDIR(st.st_mode))
            Refuse(what, ErrnoText(ENOTDIR));
        if (trust == Trust::LinksAndFolders)
            RefuseFolderOfOthers(next.get(), part, what);
        at = std::move(next);
    }
    if (at.get() < 0)
        Refuse(what, ErrnoText(errno));
    FileDescriptor folder(::openat(at.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0)
        Refuse(what, ErrnoText(errno));
    return folder;
}

}  // namespace

FileDescriptor OpenFolder(const std::string& path, const std::string& what)
{
    if (RunsAsRoot())
        return WalkTrustedLinks(path, what);
    // The runner's own links are theirs to set: the path is used as written.
    FileDescriptor folder(::open(path.empty() ? "." : path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0)
        Refuse(what, ErrnoText(errno));
    return folder;
}

FileDescriptor OpenDestinationFolder(const std::string& path, const std::string& what)
{
    if (RunsAsRoot())
        return WalkTrustedLinks(path, what, false, Trust::LinksAndFolders);
    return OpenFolder(path, what);
}

void RefuseFolderOpenToOthers(int folder, const std::string& what)
{
    if (!RunsAsRoot())
        return;
    struct stat st {};
    if (::fstat(folder, &st) != 0)
        Refuse(what, ErrnoText(errno));
    if (OpenToOthers(st))
        Refuse(what, "other users may write to this folder, so its files could be swapped for others "
                     "while root archives and deletes them; run the job as the folder's owner");
}

FileDescriptor OpenOwnArchive(int folder, const std::string& name, const std::string& shown)
{
    FileDescriptor fd(::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat st {};
    if (fd.get() < 0 && errno == ENOENT)
        return fd;
    if (fd.get() < 0 && errno == ELOOP)
        Refuse("The archive " + shown, "a symbolic link stands at its name; it was left as it is");
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0)
        Refuse("Cannot open the archive " + shown, ErrnoText(errno));
    if (!S_ISREG(st.st_mode))
        Refuse("The archive " + shown, "it is not a regular file; it was left as it is");
    if (st.st_uid != ::geteuid())
        Refuse("The archive " + shown, "another user owns it; it was left as it is");
    return fd;
}
