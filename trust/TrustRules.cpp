#include "trust/TrustRules.h"

#include "failure/Failure.h"
#include "os/Error.h"
#include "os/Files.h"
#include "os/Paths.h"
#include "os/System.h"

#include <cstddef>
#include <deque>
#include <memory>
#include <utility>
#include <vector>

namespace {

// Callers carry on as if the check had passed once this call is behind them, so it must never
// return.
[[noreturn]] void Refuse(const std::string& what, const std::string& why)
{
    throw Failure(what + ": " + why);
}

void RefuseOnError(const std::string& what, const os::Error& err)
{
    if (err)
        Refuse(what, err.Text());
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
    RefuseOnError(what, os::FoldersAbove(folder, chain));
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
    // Sticky is set only together with othersMayWrite. A folder others may write to but not rename
    // in gives true and true, from which Distrust gets othersMayRename = true && !true = false.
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

namespace {

constexpr int MostLinks = 40;  // on one path: as many as Linux follows

// How far a privileged run trusts the path of a folder it opens.
enum class Walk {
    OwnLinks,  // a symbolic link is followed only when the privileged account or the runner owns it
    OwnLinksAndFolders,  // and every folder on the way is theirs, and no one else may rename in it
};

// Refuses the folder open on `folder`, reached through `name`, as a folder on the way to one where
// the only copy goes: another user who owns it, or may rename files in it, could swap what lies below
// for folders of their own.
void RefuseFolderOnTheWay(const os::Handle& folder, const std::string& name, const std::string& what)
{
    os::FileInfo info;
    RefuseOnError(what, os::InfoOf(folder, info));
    const Control control = ControlOf(info);
    if (const std::string why = Distrust(RunPlace::Destination, control, true, name); !why.empty())
        Refuse(what, why + os::HowToKeepForTheSystem(folder, control.ownedByOther));
}

// A privileged run's walk of a folder's path, one name at a time, each opened without following it:
// a symbolic link is followed only when the privileged account or the runner owns it, and the walk
// goes on where it leads (os::FollowLink); with Walk::OwnLinksAndFolders every folder on the way is
// checked too, the first included.
class TrustedWalk {
public:
    TrustedWalk(Walk walk, const std::string& what) : checkFolders_(walk == Walk::OwnLinksAndFolders), what_(what) {}

    os::Handle Open(const std::string& path)
    {
        os::WalkStart start;
        RefuseOnError(what_, os::StartWalk(path, os::Handle(), start));
        GoOn(start);
        while (!names_.empty()) {
            const std::string name = names_.front();
            names_.pop_front();
            if (name != ".")
                Take(name);
        }
        os::Handle folder;
        RefuseOnError(what_, os::OpenWalked(std::move(at_), folder));
        return folder;
    }

private:
    // Goes on from where `start` stands, its names taken next.
    void GoOn(os::WalkStart& start)
    {
        if (checkFolders_)
            RefuseFolderOnTheWay(start.folder, start.shown, what_);
        at_ = std::move(start.folder);
        names_.insert(names_.begin(), start.names.begin(), start.names.end());
    }

    void Take(const std::string& name)
    {
        os::Handle step;
        os::FileInfo info;
        const os::Error err = os::OpenStep(at_, name, step);
        RefuseOnError(what_, err ? err : os::InfoOf(step, info));
        if (info.kind == os::FileKind::Link)
            return Follow(name, step, info);
        if (!info.IsFolder())
            Refuse(what_, os::ErrorOf(os::Condition::NotFolder, "the walk").Text());
        if (checkFolders_)
            RefuseFolderOnTheWay(step, name, what_);
        at_ = std::move(step);
    }

    void Follow(const std::string& name, const os::Handle& link, const os::FileInfo& info)
    {
        if (os::OwnedByOther(info))
            Refuse(what_, "the path goes through the symbolic link " + name + ", which another user owns");
        if (++links_ > MostLinks)
            Refuse(what_, os::ErrorOf(os::Condition::Link, "the walk").Text());
        os::WalkStart next;
        RefuseOnError(what_, os::FollowLink(at_, name, link, next));
        GoOn(next);
    }

    const bool checkFolders_;
    const std::string& what_;
    os::Handle at_;  // the folder the walk stands in
    std::deque<std::string> names_;  // the names it takes next
    int links_ = 0;
};

os::Handle OpenFolderWalking(const std::string& path, Walk walk, const std::string& what)
{
    // The runner's own links are theirs to set: only a privileged run walks the path itself.
    if (os::IsPrivileged())
        return TrustedWalk(walk, what).Open(path);
    os::Handle folder;
    RefuseOnError(what, os::OpenFolder(path, folder));
    return folder;
}

}  // namespace

os::Handle OpenTrustedFolder(const std::string& path, const std::string& what)
{
    return OpenFolderWalking(path, Walk::OwnLinks, what);
}

os::Handle OpenDestinationFolder(const std::string& path, const std::string& what)
{
    os::Handle folder = OpenFolderWalking(path, Walk::OwnLinksAndFolders, what);
    RefuseFoldersOfOthers(folder, RunPlace::Destination, what);
    return folder;
}

os::Handle OpenRestoreFolder(const std::string& path, const std::string& what)
{
    os::Handle folder;
    os::FileInfo info;
    if (os::InfoOfPath(path.empty() ? "." : path, info).Is(os::Condition::NotFound)) {
        // The folder above first, checked or made, then this one made in it and opened through it.
        std::string trimmed = path;
        while (trimmed.size() > 1 && os::LastSeparator(trimmed) == trimmed.size() - 1)
            trimmed.pop_back();
        const std::string abovePath = os::FolderPart(trimmed);
        const std::string name = trimmed.substr(abovePath.size());
        if (name.empty() || name == "." || name == "..")
            Refuse(what, os::ErrorOf(os::Condition::NotFound, "the restore").Text());
        const os::Handle above = OpenRestoreFolder(abovePath, what);
        if (const os::Error err = os::MakeFolderAt(above, name); !err.Is(os::Condition::Exists))
            RefuseOnError(what, err);
        RefuseOnError(what, os::OpenFolderAt(above, name, folder));
    } else {
        folder = OpenFolderWalking(path, Walk::OwnLinksAndFolders, what);
    }
    RefuseFoldersOfOthers(folder, RunPlace::Restore, what);
    return folder;
}

void RefuseScriptOfOthers(const os::Handle& script, const std::string& path)
{
    if (!os::IsPrivileged())
        return;
    const std::string what = "Will not run the script " + path;
    os::FileInfo info;
    RefuseOnError(what, os::InfoOf(script, info));
    const Control control = ControlOf(info);
    if (const std::string why = Distrust(RunPlace::Script, control, true, path); !why.empty())
        Refuse(what, why + os::HowToKeepForTheSystem(script, control.ownedByOther));
    const os::Handle opened = OpenFolderWalking(os::FolderPart(path), Walk::OwnLinks, what);
    RefuseFoldersOfOthers(opened, RunPlace::AboveScript, what);
}

os::Handle OpenOwnArchive(const os::Handle& folder, const std::string& name, const std::string& shown)
{
    os::Handle archive;
    const os::Error err = os::OpenAt(folder, name, archive);
    if (err.Is(os::Condition::NotFound))
        return archive;
    if (err.Is(os::Condition::Link))
        Refuse("The archive " + shown, "a symbolic link stands at its name; it was left as it is");
    os::FileInfo info;
    RefuseOnError("Cannot open the archive " + shown, err ? err : os::InfoOf(archive, info));
    if (!info.IsRegular())
        Refuse("The archive " + shown, "it is not a regular file; it was left as it is");
    if (!os::OwnedByRunner(info))
        Refuse("The archive " + shown, "another user owns it; it was left as it is");
    return archive;
}
