#include "run/StoreArchive.h"

#include "posix/ErrnoText.h"
#include "run/ArchiveCheck.h"
#include "run/ArchiveFile.h"
#include "run/FileOps.h"
#include "run/KeepEntries.h"
#include "run/PathParts.h"
#include "run/SafeFolder.h"
#include "run/ZipErrorText.h"
#include "script/Failure.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <initializer_list>
#include <map>
#include <memory>
#include <set>
#include <stdint.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <zip.h>

namespace {

class StoreFailure {
public:
    StoreFailure(std::string working, std::string target) : working_(std::move(working)), target_(std::move(target)) {}
    [[noreturn]] void operator()(const std::string& reason) const
    {
        throw Failure("Cannot store " + working_ + " as " + target_ + ": " + reason);
    }

private:
    std::string working_, target_;
};

bool IsTemporaryOf(const std::string& candidate, const std::string& name)
{
    const auto suffixAt = [&](size_t at) {
        return candidate.size() >= at + 7 && candidate[at] == '.' &&
               candidate.find_first_not_of(TemporaryLetters, at + 1) >= at + 7;
    };
    if (!candidate.starts_with(name) || !suffixAt(name.size()))
        return false;
    return candidate.size() == name.size() + 7 || (candidate.size() == name.size() + 14 && suffixAt(name.size() + 7));
}

// A file of the run's own beside the target, made under a fresh name and removed again unless it
// was put in the target's place.
class Temporary {
public:
    Temporary(int folder, const std::string& targetName, mode_t mode)
        : folder_(folder), fd_(CreateTemporary(folder, targetName, mode, name_)), error_(fd_.get() < 0 ? errno : 0)
    {
    }
    ~Temporary()
    {
        if (!name_.empty() && !placed_)
            ::unlinkat(folder_, name_.c_str(), 0);
    }
    Temporary(const Temporary&) = delete;
    Temporary& operator=(const Temporary&) = delete;

    int Error() const { return error_; }
    int Fd() const { return fd_.get(); }
    const std::string& Name() const { return name_; }
    // After libzip has replaced the file by its own rename, the descriptor must follow the name.
    int Reopen()
    {
        fd_ = FileDescriptor(::openat(folder_, name_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        return fd_.get() < 0 ? errno : 0;
    }
    int Close() { return fd_.Close(); }
    // Flushes the file and puts it in the target's place; returns 0 or an errno.
    int Place(const std::string& targetName)
    {
        if (const int err = SyncFile(fd_.get()))
            return err;
        if (const int err = fd_.Close())
            return err;
        if (::renameat(folder_, name_.c_str(), folder_, targetName.c_str()) != 0)
            return errno;
        placed_ = true;
        return SyncFile(folder_);
    }

private:
    int folder_;
    std::string name_;
    FileDescriptor fd_;
    int error_ = 0;
    bool placed_ = false;
};

mode_t ModeFor(const FileDescriptor& existing)
{
    struct stat st {};
    if (existing.get() >= 0 && ::fstat(existing.get(), &st) == 0)
        return st.st_mode & 0777;  // the run's own archive keeps the permissions its owner gave it
    return 0666;  // the umask decides
}

std::unique_ptr<zip_t, void (*)(zip_t*)> ReadArchive(int fd, std::string& reason)
{
    int error = 0;
    FileDescriptor copy(::fcntl(fd, F_DUPFD_CLOEXEC, 0));  // libzip owns it only once it opened the archive
    zip_t* archive = zip_fdopen(copy.get(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
    if (archive)
        (void)copy.Release();
    else
        reason = copy.get() < 0 ? ErrnoText(errno) : ZipErrorText(error);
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

// Adds the working archive's entries to the archive at `path` by the rule for archives that already
// hold entries, each copied as it is, with its time and attributes.
void AddEntries(const std::string& path, zip_t* working, const StoreFailure& fail)
{
    int error = 0;
    zip_t* merged = OpenArchiveFile(path, 0, &error);
    if (!merged)
        fail("cannot open the copy of the target");
    std::unique_ptr<zip_t, void (*)(zip_t*)> discard(merged, zip_discard);
    std::set<std::string> taken;
    const auto count = static_cast<zip_uint64_t>(zip_get_num_entries(working, 0));
    for (zip_uint64_t i = 0; i < count; ++i)
        taken.insert(zip_get_name(working, i, ZIP_FL_ENC_RAW));
    for (zip_uint64_t i = 0; i < count; ++i) {
        std::string name = zip_get_name(working, i, ZIP_FL_ENC_RAW);
        const zip_int64_t existing = zip_name_locate(merged, name.c_str(), ZIP_FL_ENC_RAW);
        zip_stat_t st;
        zip_stat_index(working, i, 0, &st);
        if (existing >= 0) {
            EntryReader reader(working, i);
            if (EntryHoldsBytes(
                    merged, static_cast<zip_uint64_t>(existing), st.size,
                    [&](void* data, size_t n) { return reader.Read(data, n); }, name))
                continue;
            name = FreeEntryName(merged, name, taken);
            taken.insert(name);
        }
        zip_source_t* source = zip_source_zip(merged, working, i, 0, 0, -1);
        const zip_int64_t index = source ? zip_file_add(merged, name.c_str(), source, ZIP_FL_ENC_GUESS) : -1;
        if (index < 0) {
            zip_source_free(source);
            fail(zip_error_strerror(zip_get_error(merged)));
        }
        zip_uint8_t system = 0;
        zip_uint32_t attributes = 0;
        zip_file_get_external_attributes(working, i, 0, &system, &attributes);
        if (zip_file_set_external_attributes(merged, static_cast<zip_uint64_t>(index), 0, system, attributes) != 0 ||
            zip_file_set_mtime(merged, static_cast<zip_uint64_t>(index), st.mtime, 0) != 0 ||
            !CopyExtraFields(working, i, merged, static_cast<zip_uint64_t>(index)))
            fail(zip_error_strerror(zip_get_error(merged)));
    }
    if (zip_close(merged) != 0)
        fail(zip_error_strerror(zip_get_error(merged)));
    (void)discard.release();  // closed: nothing left to discard
}

// With no target yet, the checked working archive itself can become the target: a second name for
// the very file open on `working` (not whatever its name holds by now), made only where nothing
// stands, in the same file system, then the folder flushed. It is the run's own file, already
// flushed and checked; only one with no other name and the mode a copy would get is given one.
// Returns 0 when it is in place, EEXIST when a target appeared meanwhile, another errno when the
// archive must be copied instead.
int LinkAsTarget(const FileDescriptor& working, int folder, const std::string& name)
{
    struct stat st {};
    const int mask = CurrentUmask();
    if (::fstat(working.get(), &st) != 0 || st.st_nlink != 1 || mask < 0 ||
        (st.st_mode & 07777) != (0666 & ~static_cast<mode_t>(mask)))
        return EINVAL;
    const std::string self = "/proc/self/fd/" + std::to_string(working.get());
    if (::linkat(AT_FDCWD, self.c_str(), folder, name.c_str(), AT_SYMLINK_FOLLOW) != 0)
        return errno;
    return 0;
}

}  // namespace

void StoreArchive(const FileDescriptor& working, const std::string& workingName, const std::string& target)
{
    const StoreFailure fail(workingName, target);
    const std::string folderPath = FolderPrefix(target);
    const std::string name = NamePart(target);
    const FileDescriptor folder = OpenFolder(folderPath, "Cannot store " + workingName + " as " + target);
    RemoveStaleTemporaries(folder.get(), name);
    FileDescriptor existing = OpenOwnArchive(folder.get(), name, target);
    if (existing.get() < 0) {
        const int err = LinkAsTarget(working, folder.get(), name);
        if (err == 0) {
            if (const int syncErr = SyncFile(folder.get()))
                fail(ErrnoText(syncErr));
            return;
        }
        if (err == EEXIST)
            existing = OpenOwnArchive(folder.get(), name, target);  // stored by another run meanwhile: added to
    }
    if (existing.get() >= 0) {
        struct stat st {};
        if (::fstat(existing.get(), &st) == 0 && (st.st_mode & 0222) == 0)
            fail("the target is read-only");
    }

    Temporary temporary(folder.get(), name, ModeFor(existing));
    if (temporary.Error())
        fail(ErrnoText(temporary.Error()));
    const std::string temporaryPath = DescriptorPath(folder.get()) + "/" + temporary.Name();
    if (existing.get() < 0) {
        if (const int err = CopyContents(working.get(), temporary.Fd()))
            fail(ErrnoText(err));
    } else {
        std::string reason;
        const auto old = ReadArchive(existing.get(), reason);
        if (!old)
            throw Failure("The target " + target + " is not a readable archive (" + reason + "); it was left as it is");
        std::map<std::string, uint64_t> entries;
        if (const std::string damage = CheckArchive(DescriptorPath(existing.get()), target, entries); !damage.empty())
            throw Failure(damage + "; the target was left as it is");
        const auto fresh = ReadArchive(working.get(), reason);
        if (!fresh)
            fail(reason);
        if (const int err = CopyContents(existing.get(), temporary.Fd()))
            fail(ErrnoText(err));
        if (const int err = temporary.Close())
            fail(ErrnoText(err));
        AddEntries(temporaryPath, fresh.get(), fail);
        if (const int err = temporary.Reopen())
            fail(ErrnoText(err));
    }
    FlushAndVerifyArchive(
        [&] {
            if (const int err = SyncFile(temporary.Fd()))
                fail(ErrnoText(err));
        },
        temporaryPath, folderPath + temporary.Name());
    if (const int err = temporary.Place(name))
        fail(ErrnoText(err));
}

void RemoveStaleTemporaries(int folder, const std::string& name)
{
    const int fd = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = fd < 0 ? nullptr : ::fdopendir(fd);
    if (!dir) {
        if (fd >= 0)
            ::close(fd);
        return;  // the run itself names what is wrong with the folder
    }
    const std::unique_ptr<DIR, int (*)(DIR*)> closer(dir, ::closedir);
    while (const dirent* entry = ::readdir(dir)) {  // NOLINT(concurrency-mt-unsafe): a stream of its own
        struct stat st {};
        if (IsTemporaryOf(entry->d_name, name) && ::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(st.st_mode) && st.st_uid == ::geteuid())
            ::unlinkat(::dirfd(dir), entry->d_name, 0);
    }
}
