#include "store/Destination.h"

#include "failure/Failure.h"
#include "os/Files.h"
#include "source/PathParts.h"
#include "trust/TrustRules.h"
#include "zip/ArchiveCheck.h"
#include "zip/ArchiveFile.h"

#include <cstdint>
#include <map>

void StoreFailure::operator()(const std::string& reason) const
{
    throw Failure(Prefix() + ": " + reason);
}

void StoreFailure::operator()(const os::Error& err) const
{
    if (err)
        (*this)(err.Text());
}

std::string StoreFailure::Prefix() const
{
    return "Cannot store " + destination_.working + " as " + destination_.target;
}

Destination OpenDestination(const std::string& workingName, const std::string& target)
{
    Destination destination {os::Handle(), NamePart(target), target, workingName};
    const StoreFailure fail(destination);
    destination.folder = OpenDestinationFolder(FolderPrefix(target), fail.Prefix());
    // A folder the run may not write in is found now, while the journals are all still in place.
    fail(os::MayWriteIn(destination.folder));
    (void)OpenOwnArchive(destination.folder, destination.name, target);  // what stands there is refused now
    return destination;
}

os::Handle OpenTargetToAddTo(const Destination& destination)
{
    os::Handle existing = OpenOwnArchive(destination.folder, destination.name, destination.target);
    if (!existing.IsOpen())
        return existing;
    const StoreFailure fail(destination);
    os::FileInfo info;
    fail(os::InfoOf(existing, info));
    if ((info.Permissions() & 0222) == 0)
        fail("the target is read-only");
    std::string reason;
    if (!ReadArchive(existing, reason))
        throw Failure("The target " + destination.target + " is not a readable archive (" + reason + "); it was left as it is");
    std::map<std::string, uint64_t> entries;
    if (const std::string damage = CheckArchive(existing, destination.target, entries); !damage.empty())
        throw Failure(damage + "; the target was left as it is");
    return existing;
}
