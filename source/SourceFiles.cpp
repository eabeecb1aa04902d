#include "source/SourceFiles.h"

#include "failure/Failure.h"
#include "failure/Warning.h"
#include "os/Error.h"
#include "os/System.h"
#include "source/PathParts.h"
#include "source/SideBySide.h"
#include "source/Wildcard.h"
#include "trust/TrustRules.h"

#include <algorithm>
#include <cstddef>
#include <type_traits>
#include <utility>

namespace {

// What stands at a listed file's name now is still that file: a regular file, the same one.
bool StillListed(const SourceFile& file, const os::FileInfo& now)
{
    return now.IsRegular() && now.id == file.info.id;
}

// Run as root, a file with a second name elsewhere is archived only when the folder's owner owns it:
// anyone may link another user's file into a folder they can write, for root to read it into an archive.
bool LinkedFromElsewhere(const os::FileInfo& file, const os::FileInfo& folder)
{
    return file.links > 1 && file.owner != folder.owner && os::IsPrivileged();
}

// Run as root, a file with a second name in a folder that others may write is never archived,
// whoever owns it: with hard links unprotected anyone may link any file there (the system's
// password file, say), and root would read it into an archive.
bool LinkedIntoSharedFolder(const os::FileInfo& file, const os::FileInfo& folder)
{
    return file.links > 1 && os::IsPrivileged() && os::OthersMayWrite(folder);
}

// Whether the listed file is one root may take: what is not stays, neither archived nor deleted.
bool MayTake(const SourceFile& file, const os::FileInfo& folder)
{
    if (!LinkedIntoSharedFolder(file.info, folder))
        return !LinkedFromElsewhere(file.info, folder);
    ReportWarning("Left out " + file.Path() +
                  ": it has another name elsewhere, and other users may write to its "
                  "folder, so it may be any file linked there; it stays as it is");
    return false;
}

void CollectFromFolder(const std::string& item, const Exclusions& exclusions, std::map<std::string, SourceFile>& files)
{
    const std::string prefix = FolderPrefix(item);
    const std::string pattern = NamePart(item);
    const std::string shown = prefix.empty() ? "." : prefix;
    const std::string failure = "Cannot read the folder " + shown;
    auto folder = std::make_shared<SourceFolder>(SourceFolder {prefix, OpenTrustedFolder(prefix, failure)});
    RefuseFoldersOfOthers(folder->handle, RunPlace::Source, "Will not archive the folder " + shown);
    os::FileInfo folderInfo;
    std::vector<std::string> names;
    if (os::Error err = os::InfoOf(folder->handle, folderInfo); err || (err = os::List(folder->handle, names)))
        throw Failure(failure + ": " + err.Text());

    const Exclusions::Standing standing = exclusions.StandingOf(*folder);
    std::vector<SourceFile> found;
    for (const std::string& name : names)
        if (!name.starts_with('.') && MatchesWildcard(pattern, name))
            found.push_back({folder, name, EntryNameOf(name), {}});
    std::vector<os::Error> errors(found.size());
    ForEachSideBySide(found.size(),
                      [&](std::size_t i) { errors[i] = os::InfoAt(folder->handle, found[i].fileName, found[i].info); });
    for (std::size_t i = 0; i < found.size(); ++i) {
        SourceFile& file = found[i];
        if (errors[i].Is(os::Condition::NotFound))
            continue;  // gone since the folder was listed: not archived, and not the folder's failure
        if (errors[i])  // a folder that can be listed but not searched, for one
            throw Failure(failure + ": " + errors[i].Text());
        if (file.info.IsRegular() && !exclusions.Excludes(file.fileName, file.info, standing) && MayTake(file, folderInfo))
            files.insert_or_assign(file.fileName, std::move(file));
    }
}

// " (pid 812, till)" for the processes seen holding a file open; "" when none could be seen.
std::string HoldersShown(const std::vector<os::FileHolder>& holders)
{
    std::string shown;
    for (const os::FileHolder& holder : holders)
        shown += (shown.empty() ? " (pid " : "; pid ") + std::to_string(holder.pid) +
                 (holder.command.empty() ? "" : ", " + holder.command);
    return shown.empty() ? "" : shown + ")";
}

// Whether something still stands at the listed file's name: a file gone meanwhile is no file kept.
bool StillThere(const SourceFile& file)
{
    os::FileInfo now;
    return !os::InfoAt(file.folder->handle, file.fileName, now).Is(os::Condition::NotFound);
}

}  // namespace

std::string EntryNameOf(const std::string& fileName)
{
    std::string name = fileName;
    std::replace(name.begin(), name.end(), '\\', '_');
    return name;
}

Exclusions::Exclusions(const std::string& archive, const std::vector<std::string>& excluded) : archiveName_(NamePart(archive))
{
    // Without it the working archive could not be told from a source file of the same name.
    const std::string workingFolder = FolderOf(archive);
    os::FileInfo info;
    if (const os::Error err = os::InfoOfPath(workingFolder, info))
        throw Failure("Cannot read the working folder " + workingFolder + ": " + err.Text());
    workingFolder_ = info.id;
    for (const auto& path : excluded)
        if (!os::InfoOfPath(path, info))
            files_.push_back(info.id);
}

void Exclusions::LeaveOutOwnArchives(const os::Handle& destination, std::function<bool(const std::string&)> isOwnName)
{
    os::FileInfo info;
    if (!os::InfoOf(destination, info)) {
        destination_ = info.id;
        isOwnName_ = std::move(isOwnName);
    }
}

Exclusions::Standing Exclusions::StandingOf(const SourceFolder& folder) const
{
    os::FileInfo here;
    if (os::InfoOf(folder.handle, here))
        return {};
    return {here.id == workingFolder_, destination_ && here.id == *destination_};
}

bool Exclusions::Excludes(const std::string& name, const os::FileInfo& info, Standing standing) const
{
    for (const auto& file : files_)
        if (file == info.id)
            return true;
    // A file of the archive's name in another folder is an ordinary file; its temporaries are hidden.
    // So is an archive of the job's name elsewhere: a Month job archives the Day job's archives.
    return (standing.workingFolder && name == archiveName_) || (standing.destination && isOwnName_(name));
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

ListedFile OpenListed(const SourceFile& file)
{
    ListedFile listed;
    listed.err = os::OpenAt(file.folder->handle, file.fileName, listed.handle);
    if (!listed.err)
        listed.err = os::InfoOf(listed.handle, listed.now);
    listed.gone = listed.err.Is(os::Condition::NotFound) || listed.err.Is(os::Condition::Link) ||
                  (!listed.err && !StillListed(file, listed.now));
    if (listed.err || listed.gone)
        (void)listed.handle.Close();  // only read from
    return listed;
}

Deletion DeleteArchivedOriginals(const std::vector<SourceFile>& files, const std::map<std::string, uint64_t>& entrySizes,
                                 const std::string& heldBy)
{
    const std::string nextRun = heldBy.empty()
                                    ? ", so the next run stores it as it is then"
                                    : "; " + heldBy + " holds it as it is now, and it is stored again only once it changes";
    Deletion deletion;
    const auto keep = [&deletion](const SourceFile& file, const std::string& why) {
        deletion.kept.push_back({file.Path(), why});
        ReportWarning("Kept " + file.Path() + ": " + why);  // with Delete set, a person should hear of it
    };
    for (const auto& file : files) {
        const auto entry = entrySizes.find(file.name);
        if (entry == entrySizes.end() || entry->second != file.info.size) {
            keep(file, "changed while it was archived, so the archive does not hold it whole; the next run stores it as it "
                       "is then");
            continue;
        }
        bool deleted = false;
        os::OpenElsewhere open;
        const os::Error err = os::DeleteListedUnlessOpen(file.folder->handle, file.fileName, file.info, deleted, open);
        if (err.Is(os::Condition::InUse) && open.answer == os::OpenElsewhere::Answer::CannotTell)
            keep(file,
                 "whether another program has it open cannot be told (" + open.why + "): it is not deleted on a guess" + nextRun);
        else if (err.Is(os::Condition::InUse))
            keep(file, "in use: another program has it open" + HoldersShown(open.holders) + nextRun);
        else if (err)
            deletion.kept.push_back({file.Path(), "Cannot delete " + file.Path() + ": " + err.Text(), true});
        else if (deleted)
            deletion.deleted.push_back(file.Path());
        else if (StillThere(file))
            keep(file, "changed since it was read, so the next run stores it as it is then");
    }
    return deletion;
}
