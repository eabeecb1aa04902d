#include "zip/StoreArchive.h"

#include "os/Files.h"
#include "zip/ArchiveCheck.h"
#include "zip/ArchiveFile.h"
#include "zip/MergeEntries.h"
#include "zip/StoreLock.h"
#include "zip/Temporaries.h"

#include <cerrno>
#include <cstdint>
#include <string>
#include <utility>

namespace {

// The new version of an archive, checked and then put in the target's place.
void PlaceChecked(PendingArchive& pending, const Destination& destination, const StoreFailure& fail)
{
    (void)FlushAndVerifyArchive([&] { fail(os::Sync(pending.File())); }, pending.File(), destination.target);
    fail(pending.Place());
}

// The permissions of the working archive, which grants no one more than the files in it do: a
// target never grants more. None but its owner's when they cannot be told.
uint32_t PermissionsOf(const os::Handle& working)
{
    os::FileInfo info;
    return os::InfoOf(working, info) == 0 ? info.Permissions() & 0666 : 0600;
}

// Adds the working archive to the target open on `existing`; a target that already holds every entry stays as it is.
void MergeIntoTarget(const os::Handle& working, os::Handle existing, const Destination& destination, const StoreFailure& fail)
{
    PendingArchive pending(destination.folder, destination.name);
    const bool added = WriteMerged(existing, working, destination, pending, fail, PermissionsOf(working));
    // Read to the end: let go before the merged version takes its name, since Windows replaces no
    // file still open where its file system does not rename as POSIX does (FAT, older systems, Wine).
    (void)existing.Close();
    if (added)
        PlaceChecked(pending, destination, fail);
}

// With no target yet, the checked working archive itself can become the target: a second name for
// the very file open on `working` (not whatever its name holds by now), made only where nothing
// stands, in the same file system, then the folder flushed. It is the run's own file, already
// flushed and checked; only one with no other name and no permission a new file would not get is
// given one.
// Returns 0 when it is in place, EEXIST when a file appeared there, another error when the archive
// must be copied instead.
int LinkAsTarget(const os::Handle& working, const Destination& destination)
{
    os::FileInfo info;
    uint32_t copied = 0;
    if (os::InfoOf(working, info) != 0 || info.links != 1 || !os::NewFilePermissions(copied) ||
        (info.Permissions() & ~copied) != 0)
        return EINVAL;
    return os::LinkAt(working, destination.folder, destination.name);
}

void CopyAsTarget(const os::Handle& working, const Destination& destination, const StoreFailure& fail)
{
    PendingArchive pending(destination.folder, destination.name);
    std::string temporary;
    int err = 0;
    os::Handle copy =
        CreateTemporary(destination.folder, destination.name, TemporaryKind::Store, PermissionsOf(working), temporary, err);
    fail(err);
    pending.Take(std::move(copy), temporary);
    fail(os::CopyRange(working, pending.File()));
    PlaceChecked(pending, destination, fail);
}

}  // namespace

void StoreArchive(const os::Handle& working, const Destination& destination)
{
    const StoreFailure fail(destination);
    const StoreLock lock(destination.folder, fail.Prefix());
    RemoveStaleTemporaries(destination.folder, "", TemporaryKind::Store);
    os::Handle existing = OpenTargetToAddTo(destination);
    if (!existing.IsOpen()) {
        const int err = LinkAsTarget(working, destination);
        if (err == 0)
            return;
        if (err != EEXIST)
            return CopyAsTarget(working, destination, fail);
        existing = OpenTargetToAddTo(destination);  // put there meanwhile, by no run of ours: added to
    }
    MergeIntoTarget(working, std::move(existing), destination, fail);
}
