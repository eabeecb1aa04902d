#include "trust/TrustRules.h"

#include "failure/Failure.h"
#include "os/Files.h"
#include "os/System.h"

#include <cerrno>

namespace {

[[noreturn]] void Refuse(const std::string& what, const std::string& why)
{
    throw Failure(what + ": " + why);
}

os::Handle OpenTrusted(const std::string& path, os::FolderTrust trust, const std::string& what)
{
    std::string why;
    os::Handle folder = os::OpenFolder(path, trust, why);
    if (!folder.IsOpen())
        Refuse(what, why);
    return folder;
}

}  // namespace

os::Handle OpenFolder(const std::string& path, const std::string& what)
{
    return OpenTrusted(path, os::FolderTrust::OwnLinks, what);
}

os::Handle OpenDestinationFolder(const std::string& path, const std::string& what)
{
    return OpenTrusted(path, os::FolderTrust::OwnLinksAndFolders, what);
}

void RefuseFolderOpenToOthers(const os::Handle& folder, const std::string& what)
{
    if (!os::IsPrivileged())
        return;
    os::FileInfo info;
    if (const int err = os::InfoOf(folder, info))
        Refuse(what, os::ErrorText(err));
    if (os::OthersMayRename(info))
        Refuse(what, "other users may write to this folder, so its files could be swapped for others "
                     "while root archives and deletes them; run the job as the folder's owner");
}

os::Handle OpenOwnArchive(const os::Handle& folder, const std::string& name, const std::string& shown)
{
    int err = 0;
    os::Handle archive = os::OpenAt(folder, name, err);
    if (err == ENOENT)
        return archive;
    if (err == ELOOP)
        Refuse("The archive " + shown, "a symbolic link stands at its name; it was left as it is");
    os::FileInfo info;
    if (err != 0 || (err = os::InfoOf(archive, info)) != 0)
        Refuse("Cannot open the archive " + shown, os::ErrorText(err));
    if (!info.IsRegular())
        Refuse("The archive " + shown, "it is not a regular file; it was left as it is");
    if (!os::OwnedByRunner(info))
        Refuse("The archive " + shown, "another user owns it; it was left as it is");
    return archive;
}
