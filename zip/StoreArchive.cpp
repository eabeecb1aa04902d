#include "zip/StoreArchive.h"

#include "posix/ErrnoText.h"
#include "script/Failure.h"
#include "source/PathParts.h"
#include "source/SafeFolder.h"
#include "zip/ArchiveCheck.h"
#include "zip/ArchiveFile.h"
#include "zip/FileOps.h"
#include "zip/JobLock.h"
#include "zip/KeepEntries.h"
#include "zip/Temporaries.h"
#include "zip/ZipErrorText.h"

#include <cerrno>
#include <fcntl.h>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdint.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>
#include <zip.h>

namespace {

using Archive = std::unique_ptr<zip_t, void (*)(zip_t*)>;

class StoreFailure {
public:
    explicit StoreFailure(const Destination& destination) : destination_(destination) {}
    [[noreturn]] void operator()(const std::string& reason) const { throw Failure(Prefix() + ": " + reason); }
    std::string Prefix() const { return "Cannot store " + destination_.working + " as " + destination_.target; }
    void operator()(int err) const
    {
        if (err != 0)
            (*this)(ErrnoText(err));
    }

private:
    const Destination& destination_;
};

Archive ReadArchive(int fd, std::string& reason)
{
    int error = 0;
    FileDescriptor copy(::fcntl(fd, F_DUPFD_CLOEXEC, 0));  // libzip owns it only once it opened the archive
    const int dupError = errno;
    zip_t* archive = copy.get() < 0 ? nullptr : zip_fdopen(copy.get(), ZIP_RDONLY, &error);
    if (archive)
        (void)copy.Release();
    else
        reason = copy.get() < 0 ? ErrnoText(dupError) : ZipErrorText(error);
    return {archive, zip_discard};
}

// Copies the extra fields of entry `from` (an exact time, for one) as they are; libzip writes the
// Zip64 and Unicode name fields itself.
bool CopyExtraFields(zip_t* source, zip_uint64_t from, zip_t* target, zip_uint64_t to)
{
    constexpr zip_uint16_t Zip64 = 0x0001, UnicodePath = 0x7075;
    for (const zip_flags_t where : {ZIP_FL_LOCAL, ZIP_FL_CENTRAL}) {
        const zip_int16_t count = zip_file_extra_fields_count(source, from, where);
        for (zip_int16_t k = 0; k < count; ++k) {
            zip_uint16_t id = 0, length = 0;
            const zip_uint8_t* data = zip_file_extra_field_get(source, from, static_cast<zip_uint16_t>(k), &id, &length, where);
            if (!data || id == Zip64 || id == UnicodePath)
                continue;
            if (zip_file_extra_field_set(target, to, id, ZIP_EXTRA_FIELD_NEW, data, length, where) != 0)
                return false;
        }
    }
    return true;
}

// Copies entry `i` of `working`, whose status is `st`, into `merged` as `name` or a free variant of it,
// with its time, attributes and extra fields.
void CopyEntry(zip_t* merged, const EntryNames& held, zip_t* working, zip_uint64_t i, const zip_stat_t& st, std::string name,
               std::set<std::string>& taken, const StoreFailure& fail)
{
    zip_source_t* source = zip_source_zip(merged, working, i, 0, 0, -1);
    const zip_int64_t index = source ? held.Add(source, name, taken) : -1;
    if (index < 0) {
        zip_source_free(source);
        fail(zip_error_strerror(zip_get_error(merged)));
    }
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(working, i, 0, &system, &attributes) != 0 ||
        zip_file_set_external_attributes(merged, static_cast<zip_uint64_t>(index), 0, system, attributes) != 0 ||
        zip_file_set_mtime(merged, static_cast<zip_uint64_t>(index), st.mtime, 0) != 0 ||
        !CopyExtraFields(working, i, merged, static_cast<zip_uint64_t>(index)))
        fail(zip_error_strerror(zip_get_error(merged)));
}

// Adds the working archive's entries to `merged` by the rule for archives that already hold entries.
void AddEntries(zip_t* merged, zip_t* working, const StoreFailure& fail)
{
    const EntryNames held(merged);
    const auto count = static_cast<zip_uint64_t>(zip_get_num_entries(working, 0));
    std::vector<zip_stat_t> entries(count);
    std::set<std::string> taken;  // every name of the working archive's, so that no free name takes one
    for (zip_uint64_t i = 0; i < count; ++i) {
        zip_stat_init(&entries[i]);
        if (zip_stat_index(working, i, ZIP_FL_ENC_RAW, &entries[i]) != 0 || !(entries[i].valid & ZIP_STAT_NAME) ||
            !(entries[i].valid & ZIP_STAT_SIZE) || !(entries[i].valid & ZIP_STAT_MTIME))
            fail(zip_error_strerror(zip_get_error(working)));
        taken.insert(entries[i].name);
    }
    for (zip_uint64_t i = 0; i < count; ++i) {
        const std::string name = entries[i].name;
        std::unique_ptr<EntryReader> reader;
        const auto open = [&]() -> ByteReader {
            reader = std::make_unique<EntryReader>(working, i);
            return [&reader](void* data, size_t n) { return reader->Read(data, n); };
        };
        if (held.Holder(name, entries[i].size, open, name))
            continue;  // the target holds these bytes already
        CopyEntry(merged, held, working, i, entries[i], held.Contains(name) ? held.FreeName(name, taken) : name, taken, fail);
    }
}

// The new version of an archive, checked and then put in the target's place.
void PlaceChecked(PendingArchive& pending, const Destination& destination, const StoreFailure& fail)
{
    (void)FlushAndVerifyArchive([&] { fail(SyncFile(pending.Fd())); }, DescriptorPath(pending.Fd()), destination.target);
    fail(pending.Place());
}

// Adds the working archive to the target open on `existing`; a target that already holds every entry stays as it is.
void MergeIntoTarget(const FileDescriptor& working, const FileDescriptor& existing, const Destination& destination,
                     const StoreFailure& fail)
{
    std::string reason;
    const Archive fresh = ReadArchive(working.get(), reason);
    if (!fresh)
        fail(reason);
    PendingArchive pending(destination.folder.get(), destination.name);
    int error = 0;
    zip_t* merged = OpenArchiveUpdate(destination.folder.get(), destination.name, existing.get(), TemporaryKind::Store, pending,
                                      false, 0, &error);
    if (!merged)
        fail(ZipErrorText(error));
    Archive discard(merged, zip_discard);
    AddEntries(merged, fresh.get(), fail);
    if (zip_close(merged) != 0)
        fail(zip_error_strerror(zip_get_error(merged)));
    (void)discard.release();  // closed: nothing left to discard
    if (pending.Fd() >= 0)
        PlaceChecked(pending, destination, fail);
}

// With no target yet, the checked working archive itself can become the target: a second name for
// the very file open on `working` (not whatever its name holds by now), made only where nothing
// stands, in the same file system, then the folder flushed. It is the run's own file, already
// flushed and checked; only one with no other name and the mode a copy would get is given one.
// Returns 0 when it is in place, EEXIST when a file appeared there, another errno when the archive
// must be copied instead.
int LinkAsTarget(const FileDescriptor& working, const Destination& destination)
{
    struct stat st {};
    const int mask = CurrentUmask();
    if (::fstat(working.get(), &st) != 0 || st.st_nlink != 1 || mask < 0 ||
        (st.st_mode & 07777) != (0666 & ~static_cast<mode_t>(mask)))
        return EINVAL;
    if (::linkat(AT_FDCWD, DescriptorPath(working.get()).c_str(), destination.folder.get(), destination.name.c_str(),
                 AT_SYMLINK_FOLLOW) != 0)
        return errno;
    return SyncFile(destination.folder.get());
}

void CopyAsTarget(const FileDescriptor& working, const Destination& destination, const StoreFailure& fail)
{
    PendingArchive pending(destination.folder.get(), destination.name);
    std::string temporary;
    FileDescriptor copy = CreateTemporary(destination.folder.get(), destination.name, TemporaryKind::Store, 0666, temporary);
    if (copy.get() < 0)
        fail(errno);
    pending.Take(std::move(copy), temporary);
    fail(CopyContents(working.get(), pending.Fd()));
    PlaceChecked(pending, destination, fail);
}

}  // namespace

Destination OpenDestination(const std::string& workingName, const std::string& target)
{
    Destination destination {FileDescriptor(), NamePart(target), target, workingName};
    const StoreFailure fail(destination);
    destination.folder = OpenDestinationFolder(FolderPrefix(target), fail.Prefix());
    // A folder the run may not write in is found now, while the journals are all still in place.
    if (::faccessat(destination.folder.get(), ".", W_OK | X_OK, AT_EACCESS) != 0)
        fail(errno);
    (void)OpenOwnArchive(destination.folder.get(), destination.name, target);  // what stands there is refused now
    return destination;
}

FileDescriptor OpenTargetToAddTo(const Destination& destination)
{
    FileDescriptor existing = OpenOwnArchive(destination.folder.get(), destination.name, destination.target);
    if (existing.get() < 0)
        return existing;
    const StoreFailure fail(destination);
    struct stat st {};
    if (::fstat(existing.get(), &st) != 0)
        fail(errno);
    if ((st.st_mode & 0222) == 0)
        fail("the target is read-only");
    std::string reason;
    if (!ReadArchive(existing.get(), reason))
        throw Failure("The target " + destination.target + " is not a readable archive (" + reason + "); it was left as it is");
    std::map<std::string, uint64_t> entries;
    if (const std::string damage = CheckArchive(DescriptorPath(existing.get()), destination.target, entries); !damage.empty())
        throw Failure(damage + "; the target was left as it is");
    return existing;
}

void StoreArchive(const FileDescriptor& working, const Destination& destination)
{
    const StoreFailure fail(destination);
    const StoreLock lock(destination.folder.get(), fail.Prefix());
    RemoveStaleTemporaries(destination.folder.get(), "", TemporaryKind::Store);
    FileDescriptor existing = OpenTargetToAddTo(destination);
    if (existing.get() < 0) {
        const int err = LinkAsTarget(working, destination);
        if (err == 0)
            return;
        if (err != EEXIST)
            return CopyAsTarget(working, destination, fail);
        existing = OpenTargetToAddTo(destination);  // put there meanwhile, by no run of ours: added to
    }
    MergeIntoTarget(working, existing, destination, fail);
}
