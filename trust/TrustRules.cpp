#include "trust/TrustRules.h"

#include "failure/Failure.h"
#include "os/Files.h"
#include "os/Paths.h"
#include "os/System.h"

#include <cerrno>
#include <cstddef>
#include <memory>
#include <vector>

namespace {

[[noreturn]] void Refuse(const std::string& what, const std::string& why)
{
    throw Failure(what + ": " + why);
}

RunPlace AbovePlace(RunPlace place)
{
    switch (place) {
    case RunPlace::Source:
        return RunPlace::AboveSource;
    case RunPlace::Working:
        return RunPlace::AboveWorking;
    case RunPlace::Script:
        return RunPlace::AboveScript;
    default:
        return place;
    }
}

}  // namespace

void RefuseFoldersOfOthers(const os::Handle& folder, RunPlace place, const std::string& what)
{
    if (!os::IsPrivileged())
        return;
    std::vector<os::FolderOnTheWay> chain;
    if (const int err = os::FoldersAbove(folder, chain))
        Refuse(what, os::ErrorText(err));
    for (std::size_t k = 0; k < chain.size(); ++k) {
        const RunPlace here = k == 0 ? place : AbovePlace(place);
        const auto name = [&] {
            if (k + 1 == chain.size())
                return os::Separator();
            const std::string found = os::NameIn(chain[k + 1].handle, chain[k].info.id);
            return found.empty() ? std::string(".") : found;
        };
        const Control control = ControlOf(chain[k].info);
        if (std::string why = Distrust(here, control, true, "?"); !why.empty())
            Refuse(what,
                   Distrust(here, control, true, name()) + os::HowToKeepForTheSystem(chain[k].handle, control.ownedByOther));
    }
}

Control ControlOf(const os::FileInfo& info)
{
    // A sticky folder is one in which others may make names but not remove those of others.
    const bool othersMayWrite = os::OthersMayWrite(info);
    return {os::OwnedByOther(info), othersMayWrite, othersMayWrite && !os::OthersMayRename(info)};
}

std::string Distrust(RunPlace place, const Control& control, bool privileged, const std::string& name)
{
    if (!privileged)
        return "";
    const bool othersMayRename = control.othersMayWrite && !control.sticky;
    switch (place) {
    case RunPlace::Source:
        // The owner of the journals' own folder may do with them as they like; others may not swap them.
        if (othersMayRename)
            return "other users may write to this folder, so its files could be swapped for others while root archives "
                   "and deletes them; run the job as the folder's owner";
        return "";
    case RunPlace::AboveSource:
        return othersMayRename ? "the path goes through the folder " + name + ", in which other users may rename files" : "";
    case RunPlace::Script:
        if (control.ownedByOther)
            return "another user owns it, and could make a root job read and delete any file";
        if (control.othersMayWrite)
            return "other users may write to it, and could make a root job read and delete any file";
        return "";
    case RunPlace::Working:
    case RunPlace::AboveWorking:
    case RunPlace::Destination:
    case RunPlace::Restore:
    case RunPlace::AboveScript:
        // Another user who may rename here could take or swap the working archive, the stored
        // archive that holds the only copy, or the script.
        if (control.ownedByOther)
            return "the path goes through the folder " + name + ", which another user owns";
        if (othersMayRename)
            return "the path goes through the folder " + name + ", in which other users may rename files";
        return "";
    }
    return "";
}

os::Handle OpenTrustedFolder(const std::string& path, const std::string& what)
{
    std::string why;
    os::Handle folder = os::OpenFolder(path, os::FolderTrust::OwnLinks, why);
    if (!folder.IsOpen())
        Refuse(what, why);
    return folder;
}

os::Handle OpenDestinationFolder(const std::string& path, const std::string& what)
{
    std::string why;
    os::Handle folder = os::OpenFolder(path, os::FolderTrust::OwnLinksAndFolders, why);
    if (!folder.IsOpen())
        Refuse(what, why);
    RefuseFoldersOfOthers(folder, RunPlace::Destination, what);
    return folder;
}

os::Handle OpenRestoreFolder(const std::string& path, const std::string& what)
{
    os::FileInfo info;
    if (os::InfoOfPath(path.empty() ? "." : path, info) == ENOENT) {
        // The folder above first, checked or made, then this one made in it and opened through it.
        std::string trimmed = path;
        while (trimmed.size() > 1 && os::LastSeparator(trimmed) == trimmed.size() - 1)
            trimmed.pop_back();
        const std::size_t separator = os::LastSeparator(trimmed);
        const std::string name = separator == std::string::npos ? trimmed : trimmed.substr(separator + 1);
        if (name.empty() || name == "." || name == "..")
            Refuse(what, os::ErrorText(ENOENT));
        const os::Handle above = OpenRestoreFolder(separator == std::string::npos ? "" : trimmed.substr(0, separator + 1), what);
        int err = os::MakeFolderAt(above, name);
        if (err != 0 && err != EEXIST)
            Refuse(what, os::ErrorText(err));
        os::Handle folder = os::OpenFolderAt(above, name, err);
        if (!folder.IsOpen())
            Refuse(what, os::ErrorText(err));
        RefuseFoldersOfOthers(folder, RunPlace::Restore, what);
        return folder;
    }
    std::string why;
    os::Handle folder = os::OpenFolder(path, os::FolderTrust::OwnLinksAndFolders, why);
    if (!folder.IsOpen())
        Refuse(what, why);
    RefuseFoldersOfOthers(folder, RunPlace::Restore, what);
    return folder;
}

void RefuseScriptOfOthers(const os::Handle& script, const std::string& path)
{
    if (!os::IsPrivileged())
        return;
    const std::string what = "Will not run the script " + path;
    os::FileInfo info;
    if (const int err = os::InfoOf(script, info))
        Refuse(what, os::ErrorText(err));
    const Control control = ControlOf(info);
    if (const std::string why = Distrust(RunPlace::Script, control, true, path); !why.empty())
        Refuse(what, why + os::HowToKeepForTheSystem(script, control.ownedByOther));
    std::string why;
    const os::Handle opened = os::OpenFolder(os::FolderPart(path), os::FolderTrust::OwnLinks, why);
    if (!opened.IsOpen())
        Refuse(what, why);
    RefuseFoldersOfOthers(opened, RunPlace::AboveScript, what);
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
