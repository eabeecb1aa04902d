#include "os/Error.h"
#include "os/Files.h"
#include "os/Handle.h"
#include "os/posix/Descriptor.h"

#include <algorithm>
#include <cstddef>
#include <fcntl.h>
#include <memory>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace os {

using posix::Failed;
using posix::Fd;
using posix::Opened;

Error OpenFolder(const std::string& path, Handle& folder)
{
    return Opened(::open(path.empty() ? "." : path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC), "open", folder);
}

Error StartWalk(const std::string& path, const Handle& from, WalkStart& start)
{
    start.names.clear();
    for (std::size_t at = 0; at <= path.size();) {
        const std::size_t slash = std::min(path.find('/', at), path.size());
        if (slash > at)
            start.names.push_back(path.substr(at, slash - at));
        at = slash + 1;
    }
    // The kernel walks ".." as a name like any other: it stays among the names.
    const bool rooted = path.starts_with('/');
    start.shown = std::string(rooted ? "/" : ".");
    if (!rooted && from.IsOpen())
        return Duplicate(from, start.folder);
    return Opened(::open(start.shown.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC), "open", start.folder);
}

Error OpenStep(const Handle& folder, const std::string& name, Handle& step)
{
    return Opened(::openat(Fd(folder), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC), "openat", step);
}

Error FollowLink(const Handle& folder, const std::string&, const Handle& link, WalkStart& next)
{
    std::string target(4096, '\0');
    const ssize_t n = ::readlinkat(Fd(link), "", target.data(), target.size());
    if (n < 0)
        return Failed("readlinkat");
    target.resize(static_cast<std::size_t>(n));
    return StartWalk(target, folder, next);
}

Error OpenWalked(Handle step, Handle& folder)
{
    return Opened(::openat(Fd(step), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC), "openat", folder);
}

std::string HowToKeepForTheSystem(const Handle&, bool)
{
    return "";
}

Error FoldersAbove(const Handle& folder, std::vector<FolderOnTheWay>& chain)
{
    chain.clear();
    Handle at;
    if (const Error err = Duplicate(folder, at))
        return err;
    for (;;) {
        FileInfo info;
        if (const Error err = InfoOf(at, info))
            return err;
        if (!chain.empty() && chain.back().info.id == info.id)
            return {};  // the root is its own parent
        Handle up;
        const Error err = Opened(::openat(Fd(at), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC), "openat", up);
        chain.push_back({std::move(at), info});
        if (err)
            return err;
        at = std::move(up);
    }
}

}  // namespace os
