#include "os/Files.h"
#include "os/Handle.h"
#include "os/Shared.h"
#include "os/System.h"
#include "os/posix/Descriptor.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <deque>
#include <fcntl.h>
#include <memory>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace os {

using posix::Adopt;
using posix::Fd;

namespace {

constexpr int MaxLinks = 40;  // as the kernel allows on one path

std::deque<std::string> PathParts(const std::string& path)
{
    std::deque<std::string> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t slash = std::min(path.find('/', start), path.size());
        if (slash > start)
            parts.push_back(path.substr(start, slash - start));
        start = slash + 1;
    }
    return parts;
}

std::string LinkTarget(const Handle& link)
{
    std::string target(4096, '\0');
    const ssize_t n = ::readlinkat(Fd(link), "", target.data(), target.size());
    if (n < 0)
        return {};
    target.resize(static_cast<std::size_t>(n));
    return target;
}

// Walks the path one name at a time, each opened without following it: a link is followed only
// when the privileged account or the runner owns it.
Handle WalkTrustedLinks(const std::string& path, FolderTrust trust, std::string& why)
{
    const bool checkFolders = trust == FolderTrust::OwnLinksAndFolders;
    Handle at = posix::StartOf(path);
    if (checkFolders && at.IsOpen() && !(why = shared::FolderOfOthers(at, path.starts_with('/') ? "/" : ".")).empty())
        return Handle();
    std::deque<std::string> parts = PathParts(path);
    int links = 0;
    while (!parts.empty() && at.IsOpen()) {
        const std::string part = parts.front();
        parts.pop_front();
        if (part == ".")
            continue;
        Handle next = Adopt(::openat(Fd(at), part.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        FileInfo info;
        int err = next.IsOpen() ? InfoOf(next, info) : errno;
        if (err != 0) {
            why = ErrorText(err);
            return Handle();
        }
        if (info.kind == FileKind::Link) {
            if (OwnedByOther(info)) {
                why = "the path goes through the symbolic link " + part + ", which another user owns";
                return Handle();
            }
            const std::string target = LinkTarget(next);
            if (target.empty() || ++links > MaxLinks) {
                why = ErrorText(target.empty() ? errno : ELOOP);
                return Handle();
            }
            if (target.starts_with('/'))
                at = posix::StartOf(target);
            const std::deque<std::string> inner = PathParts(target);
            parts.insert(parts.begin(), inner.begin(), inner.end());
            continue;
        }
        if (!info.IsFolder()) {
            why = ErrorText(ENOTDIR);
            return Handle();
        }
        if (checkFolders && !(why = shared::FolderOfOthers(next, part)).empty())
            return Handle();
        at = std::move(next);
    }
    Handle folder = at.IsOpen() ? Adopt(::openat(Fd(at), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)) : Handle();
    if (!folder.IsOpen())
        why = ErrorText(errno);
    return folder;
}

}  // namespace

Handle OpenFolder(const std::string& path, FolderTrust trust, std::string& why)
{
    // The runner's own links are theirs to set: only a privileged run walks the path itself.
    if (trust != FolderTrust::AsWritten && IsPrivileged())
        return WalkTrustedLinks(path, trust, why);
    Handle folder = Adopt(::open(path.empty() ? "." : path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder.IsOpen())
        why = ErrorText(errno);
    return folder;
}

}  // namespace os

namespace os {

std::string HowToKeepForTheSystem(const Handle&, bool)
{
    return "";
}

int FoldersAbove(const Handle& folder, std::vector<FolderOnTheWay>& chain)
{
    chain.clear();
    int err = 0;
    Handle at = Duplicate(folder, err);
    while (err == 0) {
        FileInfo info;
        if ((err = InfoOf(at, info)) != 0)
            break;
        if (!chain.empty() && chain.back().info.id == info.id)
            return 0;  // the root is its own parent
        Handle up = Adopt(::openat(Fd(at), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        chain.push_back({std::move(at), info});
        if (!up.IsOpen())
            return errno;
        at = std::move(up);
    }
    return err;
}

}  // namespace os
