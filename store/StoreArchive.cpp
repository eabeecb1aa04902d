#include "store/StoreArchive.h"

#include "os/Error.h"
#include "os/Files.h"
#include "os/Pause.h"
#include "store/PendingArchive.h"
#include "store/StoreLock.h"
#include "store/Temporaries.h"
#include "zip/MergeEntries.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace {

// Refuses to put an archive at the target's name when the name no longer holds what the store found
// there (`found`; none when nothing stood there): someone put another file there meanwhile, which stays.
// The store lock keeps our own runs out; this is for anyone else.
void RefuseReplacedTarget(const Destination& destination, const std::optional<os::FileId>& found, const StoreFailure& fail)
{
    os::FileInfo now;
    const os::Error err = os::InfoAt(destination.folder, destination.name, now);
    if (found ? err || now.id != *found : !err.Is(os::Condition::NotFound))
        fail("another file took the target's name while the archive was stored; it was left as it is");
}

// The new version of an archive, checked and then put in the target's place.
void PlaceChecked(PendingArchive& pending, const Destination& destination, const StoreFailure& fail,
                  const std::optional<os::FileId>& found)
{
    (void)pending.Commit({destination.target, [&fail](const os::Error& err) { fail(err); }, "target-checked",
                          [&] { RefuseReplacedTarget(destination, found, fail); }});
}

// The permissions of the working archive, which grants no one more than the files in it do: a
// target never grants more. None but its owner's when they cannot be told.
uint32_t PermissionsOf(const os::Handle& working)
{
    os::FileInfo info;
    return !os::InfoOf(working, info) ? info.Permissions() & 0666 : 0600;
}

// Adds the working archive to the target open on `existing`; a target that already holds every entry stays as it
// is, flushed.
void MergeIntoTarget(const os::Handle& working, os::Handle existing, const Destination& destination, const StoreFailure& fail)
{
    PendingArchive pending(destination.folder, destination.name, TemporaryKind::Store);
    const bool added = WriteMerged(
        existing, working, pending, [&fail](const std::string& reason) { fail(reason); }, PermissionsOf(working));
    os::FileInfo read;
    fail(os::InfoOf(existing, read));
    if (!added) {
        // The target holds every entry already, perhaps stored by a run whose flush failed: it and its
        // name are on the disk before any original goes.
        fail(os::Sync(existing));
        fail(os::Sync(destination.folder));
        return;
    }
    // Read to the end: let go before the merged version takes its name, since Windows replaces no
    // file still open where its file system does not rename as POSIX does (FAT, older systems, Wine).
    (void)existing.Close();
    PlaceChecked(pending, destination, fail, read.id);
}

// With no target yet, the checked working archive itself can become the target: a second name for
// the very file open on `working` (not whatever its name holds by now), made only where nothing
// stands, in the same file system, then the folder flushed. It is the run's own file, already
// flushed and checked; only one with no other name and no permission a new file would not get is
// given one. Tells whether it is in place, a file appeared at the name, or the archive must be copied.
enum class Linked { InPlace, NameTaken, CopyInstead };
Linked LinkAsTarget(const os::Handle& working, const Destination& destination)
{
    os::FileInfo info;
    uint32_t copied = 0;
    if (os::InfoOf(working, info) || info.links != 1 || !os::NewFilePermissions(copied) || (info.Permissions() & ~copied) != 0)
        return Linked::CopyInstead;
    const os::Error err = os::LinkAt(working, destination.folder, destination.name);
    return !err ? Linked::InPlace : err.Is(os::Condition::Exists) ? Linked::NameTaken : Linked::CopyInstead;
}

// What a copy may replace at the target's name: nothing, or the working archive itself, named there by
// a link whose flush failed.
std::optional<os::FileId> OwnAtTarget(const os::Handle& working, const Destination& destination)
{
    os::FileInfo own;
    os::FileInfo there;
    if (!os::InfoOf(working, own) && !os::InfoAt(destination.folder, destination.name, there) && there.id == own.id)
        return own.id;
    return std::nullopt;
}

void CopyAsTarget(const os::Handle& working, const Destination& destination, const StoreFailure& fail)
{
    const std::optional<os::FileId> own = OwnAtTarget(working, destination);
    PendingArchive pending(destination.folder, destination.name, TemporaryKind::Store);
    fail(pending.Create(PermissionsOf(working)));
    fail(os::CopyRange(working, pending.File()));
    PlaceChecked(pending, destination, fail, own);
}

}  // namespace

void StoreArchive(const os::Handle& working, const Destination& destination)
{
    const StoreFailure fail(destination);
    const StoreLock lock(destination.folder, fail.Prefix());
    RemoveStaleTemporaries(destination.folder, "", TemporaryKind::Store);
    os::Handle existing = OpenTargetToAddTo(destination);
    if (!existing.IsOpen()) {
        os::PauseAt("target-checked");
        const Linked linked = LinkAsTarget(working, destination);
        if (linked == Linked::InPlace)
            return;
        if (linked == Linked::CopyInstead)
            return CopyAsTarget(working, destination, fail);
        existing = OpenTargetToAddTo(destination);  // put there meanwhile, by no run of ours: added to
    }
    MergeIntoTarget(working, std::move(existing), destination, fail);
}
