#include "store/WorkingArchive.h"

#include "deflate/ParallelDeflate.h"
#include "failure/Failure.h"
#include "os/Error.h"
#include "os/Files.h"
#include "os/System.h"
#include "source/PathParts.h"
#include "source/Progress.h"
#include "store/PendingArchive.h"
#include "store/Temporaries.h"
#include "trust/TrustRules.h"
#include "zip/ArchiveCheck.h"
#include "zip/ArchiveFile.h"
#include "zip/EntrySource.h"
#include "zip/KeepEntries.h"
#include "zip/MergeEntries.h"
#include "zip/ZipErrorText.h"
#include "zip/ZipRecords.h"

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <optional>
#include <set>
#include <string_view>
#include <utility>
#include <zip.h>

namespace {

// An open archive, discarded unless it was closed. Its new version goes to `pending`.
class ZipArchive {
public:
    // `existing` is the archive added to; not open for a new one. The new version grants no more than
    // `permissions`.
    ZipArchive(const WorkingArchive& working, const os::Handle& existing, PendingArchive& pending, uint32_t permissions)
        : shown_(working.shown)
    {
        int error = 0;
        zip_ = OpenArchiveUpdate(existing, pending, true, ZIP_CREATE, &error, permissions);
        if (!zip_)
            throw Failure("Cannot open the archive " + shown_ + ": " + ZipErrorText(error));
    }
    ~ZipArchive()
    {
        if (zip_)
            zip_discard(zip_);
    }
    ZipArchive(const ZipArchive&) = delete;
    ZipArchive& operator=(const ZipArchive&) = delete;

    zip_t* get() const { return zip_; }
    std::string LastError() const { return ZipErrorText(zip_get_error(zip_)); }
    [[noreturn]] void Raise(const std::string& what) const { throw Failure(what + " " + shown_ + ": " + LastError()); }

    bool TryClose()
    {
        if (zip_close(zip_) != 0)
            return false;
        zip_ = nullptr;
        return true;
    }

    // Earlier versions named the job in the working archive's comment; the archive is the user's,
    // and such a comment goes.
    void DropOldJobComment()
    {
        int length = 0;
        const char* now = zip_get_archive_comment(zip_, &length, ZIP_FL_ENC_RAW);
        if (now && std::string_view(now, static_cast<size_t>(length)).starts_with("Orvandel job: ") &&
            zip_set_archive_comment(zip_, nullptr, 0) != 0)
            Raise("Cannot open the archive");
    }

private:
    std::string shown_;
    zip_t* zip_ = nullptr;
};

// The most an archive of `files` may grant: no one may read it who may not read every one of them.
// Its owner, the runner, who read them all, keeps reading and writing it.
uint32_t PermissionsFor(const std::vector<SourceFile>& files)
{
    uint32_t granted = 0666;
    for (const SourceFile& file : files)
        granted &= file.info.Permissions();
    return (granted & 0066) | 0600;
}

// A leftover that the files go into without a new version: it loses what they do not grant.
void NarrowPermissions(const WorkingArchive& working, uint32_t permissions)
{
    if (!working.existing.IsOpen())
        return;
    os::FileInfo info;
    os::Error err = os::InfoOf(working.existing, info);
    if (!err && (info.Permissions() & ~permissions) != 0)
        err = os::SetPermissions(working.existing, info.Permissions() & permissions);
    if (err)
        throw Failure("Cannot set the permissions of the archive " + working.shown + ": " + err.Text());
}

bool Deflated(const SourceFile& file, int level)
{
    return level > 0 && file.info.size > 0;  // empty files are stored, as every Zip tool does
}

// New entries go at the end: the index the next one added will have.
zip_uint64_t NextIndex(ZipArchive& archive)
{
    return static_cast<zip_uint64_t>(zip_get_num_entries(archive.get(), 0));
}

// The DOS time: local, in two-second steps, from 1980 to 2107. A time outside goes in as the
// nearest of those bounds, never as another date within them (libzip would keep only the low bits
// of the year: 2110 read back as 1982).
bool SetDosTime(ZipArchive& archive, zip_uint64_t entry, std::time_t mtime)
{
    constexpr zip_uint16_t EarliestDate = (0 << 9) | (1 << 5) | 1;  // 1980-01-01
    constexpr zip_uint16_t EarliestTime = 0;  // 00:00:00
    constexpr zip_uint16_t LatestDate = (127 << 9) | (12 << 5) | 31;  // 2107-12-31
    constexpr zip_uint16_t LatestTime = (23 << 11) | (59 << 5) | (58 / 2);  // 23:59:58
    std::tm local {};
    const bool told = !os::LocalTime(mtime, local);
    if (told && local.tm_year >= 1980 - 1900 && local.tm_year <= 2107 - 1900)
        return zip_file_set_mtime(archive.get(), entry, mtime, 0) == 0;
    const bool early = told ? local.tm_year < 1980 - 1900 : mtime < 0;
    return zip_file_set_dostime(archive.get(), entry, early ? EarliestTime : LatestTime, early ? EarliestDate : LatestDate, 0) ==
           0;
}

// Info-ZIP's extended timestamp: the modification time in UTC to the second, which the DOS time
// (local, two-second steps, 1980 to 2107) cannot hold. Its 32 bits are read as unsigned by some
// tools (bsdtar, 7-Zip) and as signed by others (unzip, up to 2038; after that unzip too reads them
// unsigned, as the DOS date tells it to): only the seconds from 1970 to 2106-02-07 read back the same
// everywhere. Outside those, no field: the DOS time alone stands, to its bound. Flags 1: the
// modification time only.
bool SetExactTime(ZipArchive& archive, zip_uint64_t entry, std::time_t mtime)
{
    if (mtime < 0 || mtime > static_cast<std::time_t>(UINT32_MAX))
        return true;
    const auto t = static_cast<uint32_t>(mtime);
    const zip_uint8_t field[] = {1, static_cast<zip_uint8_t>(t), static_cast<zip_uint8_t>(t >> 8),
                                 static_cast<zip_uint8_t>(t >> 16), static_cast<zip_uint8_t>(t >> 24)};
    constexpr zip_uint16_t ExtendedTimestamp = 0x5455;
    return zip_file_extra_field_set(archive.get(), entry, ExtendedTimestamp, ZIP_EXTRA_FIELD_NEW, field, sizeof field,
                                    ZIP_FL_LOCAL | ZIP_FL_CENTRAL) == 0;
}

std::time_t Seconds(const os::FileTime& time)
{
    return static_cast<std::time_t>(time.seconds);
}

// The names no free name may take: every file's, and the free names given. Filled only once a name
// clashes: a new archive of files of distinct names, the common run, holds no copy of them all.
class TakenNames {
public:
    explicit TakenNames(const std::vector<SourceFile>& files) : files_(files) {}

    std::set<std::string>& All()
    {
        if (!filled_)
            for (const SourceFile& file : files_)
                names_.insert(file.name);
        filled_ = true;
        return names_;
    }

private:
    const std::vector<SourceFile>& files_;
    std::set<std::string> names_;
    bool filled_ = false;
};

void AddEntry(ZipArchive& archive, const EntryNames& names, TakenNames& taken, SourceFile& file, zip_source_t* source,
              bool deflated)
{
    if (!source)
        throw Failure("Cannot read " + file.Path() + ": " + archive.LastError());
    // The name is looked up as libzip adds it: only a name it has already needs a free one.
    std::set<std::string> unused;
    const bool clashes = zip_name_locate(archive.get(), file.name.c_str(), ZIP_FL_ENC_GUESS) >= 0;
    const zip_int64_t index = names.Add(source, file.name, clashes ? taken.All() : unused);
    if (index < 0) {
        zip_source_free(source);
        archive.Raise("Cannot add " + file.Path() + " to the archive");
    }
    const auto entry = static_cast<zip_uint64_t>(index);
    if ((!deflated && zip_set_file_compression(archive.get(), entry, ZIP_CM_STORE, 0) != 0) ||
        !SetDosTime(archive, entry, Seconds(file.info.modified)) || !SetExactTime(archive, entry, Seconds(file.info.modified)) ||
        zip_file_set_external_attributes(archive.get(), entry, 0, ZIP_OPSYS_UNIX, (file.info.mode & 0xFFFFu) << 16) != 0)
        archive.Raise("Cannot add " + file.Path() + " to the archive");
}

// Reads the listed file as far as it reached when it was listed.
ByteReader ListedFileReader(const os::Handle& file, uint64_t size)
{
    return [&file, size, offset = uint64_t {0}](void* data, size_t n) mutable -> int64_t {
        size_t got = 0;
        if (os::ReadAt(file, data, static_cast<size_t>(std::min<uint64_t>(n, size - offset)), offset, got))
            return -1;
        offset += got;
        return static_cast<int64_t>(got);
    };
}

// The entry that holds the listed file's bytes already, if one does. A file swapped since it was
// listed holds nothing: the writing drops it.
std::optional<std::string> Holder(const EntryNames& names, const SourceFile& file)
{
    if (!names.MayHold(file.name))
        return std::nullopt;  // read only where an entry may hold it: a new archive's files are read once
    const ListedFile listed = OpenListed(file);
    if (listed.gone)
        return std::nullopt;
    if (listed.err)
        throw Failure("Cannot read " + file.Path() + ": " + listed.err.Text());
    const uint64_t size = file.info.size;
    return names.Holder(
        file.name, size, [&] { return ListedFileReader(listed.handle, size); }, file.Path());
}

// Applies the rule for an archive that already holds entries: a file whose bytes an entry of its
// name or of a variant already holds is dropped from `toAdd` (it is in the archive all the same, its
// name set to that entry's); one with other bytes gets a free name.
std::vector<SourceFile*> ChooseEntries(const EntryNames& names, std::vector<SourceFile>& files, TakenNames& taken)
{
    if (!names.Empty())
        (void)taken.All();  // before any file's name is set to an entry's
    std::vector<SourceFile*> toAdd;
    std::vector<SourceFile*> renamed;
    for (auto& file : files) {
        if (const auto holder = Holder(names, file)) {
            file.name = *holder;
            continue;
        }
        if (names.Contains(file.name))
            file.name = names.FreeName(file.name, taken.All());
        (file.name == file.fileName ? toAdd : renamed).push_back(&file);
    }
    // A file whose entry is named otherwise than itself (a backslash in its name) yields the name to
    // the file whose own name it is: added after it, it is the one given a free variant.
    toAdd.insert(toAdd.end(), renamed.begin(), renamed.end());
    return toAdd;
}

// Whether the archive open on `file` is one with entries (an empty file is none: a crash left it).
bool HoldsEntries(const os::Handle& file)
{
    os::FileInfo info;
    return file.IsOpen() && !os::InfoOf(file, info) && info.size > 0;
}

Archive OpenLeftover(const WorkingArchive& working)
{
    std::string reason;
    Archive archive = ReadArchive(working.existing, reason);
    if (!archive)
        throw Failure("Cannot open the archive " + working.shown + ": " + reason);
    return archive;
}

// The leftover with every entry of `added` after its own, to `pending`; its comment stays, but for one
// that names the job as earlier versions wrote it (see DropOldJobComment).
void AppendToLeftover(const WorkingArchive& working, const os::Handle& added, PendingArchive& pending, uint32_t permissions)
{
    const MergeFailure fail = [&working](const std::string& reason) {
        throw Failure("Cannot write the archive " + working.shown + ": " + reason);
    };
    const ZipRecords records = RecordsToAddTo(working.existing, "it", fail);
    const ZipRecords fresh = RecordsToAddTo(added, "the new entries' archive", fail);
    std::vector<NewEntry> entries;
    for (const ZipEntryRecord& entry : fresh.entries)
        entries.push_back({&entry, entry.name});
    const std::string comment = records.comment.starts_with("Orvandel job: ") ? "" : records.comment;
    WriteAdded(working.existing, records, added, entries, comment, pending, fail, permissions);
}

}  // namespace

namespace {

constexpr int WriteAttempts = 3;

// One attempt at writing the archive, its new version handed to `pending`. Returns the files that
// were gone, or replaced by something else, when their turn came: the archive was not written then,
// and is written again without them.
std::vector<const SourceFile*> TryWriteArchive(const WorkingArchive& working, std::vector<SourceFile>& files, int level,
                                               const ProgressSink& progress, PendingArchive& pending)
{
    // Declared before the archive: its sources call on the workers until the archive is gone. The
    // workers read the files the entries are made of as `files` holds them; the writing names them.
    std::vector<const SourceFile*> entries;
    std::vector<SourceFile*> added;
    std::optional<ParallelDeflate> workers;
    const uint32_t permissions = PermissionsFor(files);
    // A leftover keeps every byte of its own: the new entries are written to an archive of their own,
    // then put after the leftover's, whose records are copied as they are.
    const bool leftover = HoldsEntries(working.existing);
    const Archive held = leftover ? OpenLeftover(working) : Archive(nullptr, zip_discard);
    PendingArchive fresh(working.folder, working.name, TemporaryKind::Work);
    const os::Handle none;
    ZipArchive archive(working, leftover ? none : working.existing, leftover ? fresh : pending, permissions);
    const EntryNames names(leftover ? held.get() : archive.get());
    const EntryNames freshNames(archive.get());
    TakenNames taken(files);
    std::vector<bool> deflated;
    for (SourceFile* file : ChooseEntries(names, files, taken)) {
        added.push_back(file);
        entries.push_back(file);
        deflated.push_back(Deflated(*file, level));
    }
    if (entries.empty()) {
        NarrowPermissions(working, permissions);
        return {};  // every file is held already: the archive stays as it is
    }
    archive.DropOldJobComment();
    uint64_t bytes = 0;
    for (const SourceFile* entry : entries)
        bytes += entry->info.size;
    workers.emplace(entries, deflated, level, FolderOf(working.shown), ProgressCounter(progress, entries.size(), bytes));
    for (size_t i = 0; i < entries.size(); ++i) {
        AddEntry(archive, leftover ? freshNames : names, taken, *added[i],
                 MakeEntrySource(archive.get(), NextIndex(archive), *workers, i), deflated[i]);
    }
    if (archive.TryClose()) {
        if (leftover)
            AppendToLeftover(working, fresh.File(), pending, permissions);
        return {};
    }
    // A file that could not be read is named rather than the archive.
    if (const std::string failure = workers->FirstFailure(); !failure.empty())
        throw Failure(failure);
    if (const std::string failure = workers->WriteFailure(); !failure.empty())
        throw Failure("Cannot write the archive " + working.shown + ": " + failure);
    std::vector<const SourceFile*> gone;
    for (const size_t index : workers->Gone())
        gone.push_back(added[index]);
    if (gone.empty())
        archive.Raise("Cannot write the archive");
    return gone;
}

[[noreturn]] void RaiseFlushFailure(const WorkingArchive& working, const os::Error& err)
{
    throw Failure("Cannot flush the archive " + working.shown + " to disk: " + err.Text());
}

// The very file checked, open at the name it took: the store reads this one. Whatever else stands
// there by now (someone who may write the working folder swapped it) is refused, not stored. (Some
// systems answer for a handle by the name it was opened with, which the rename took away.)
os::Handle OpenPlaced(const WorkingArchive& working, const os::FileId& checked)
{
    os::Handle placed;
    os::FileInfo now;
    if (os::Error err = os::OpenAt(working.folder, working.name, placed); err || (err = os::InfoOf(placed, now)))
        RaiseFlushFailure(working, err);
    if (!now.IsRegular() || now.id != checked)
        throw Failure("The working archive " + working.shown +
                      " was replaced by another file as it took its name; that file was left as it is");
    return placed;
}

RaiseError FlushFailure(const WorkingArchive& working)
{
    return [&working](const os::Error& err) {
        if (err)
            RaiseFlushFailure(working, err);
    };
}

// The archive as it stands, flushed and checked in place: a leftover that nothing was added to.
WrittenArchive CheckInPlace(const WorkingArchive& working)
{
    auto entries = FlushAndCheck(working.existing, working.shown, FlushFailure(working));
    os::Handle file;
    if (const os::Error err = os::Duplicate(working.existing, file))
        RaiseFlushFailure(working, err);
    return {std::move(file), std::move(entries)};
}

}  // namespace

os::Handle OpenWorkingFolder(const std::string& path)
{
    os::Handle folder;
    if (const os::Error err = os::OpenFolder(FolderOf(path), folder))
        throw Failure("Cannot open the archive " + path + ": " + err.Text());
    return folder;
}

WorkingArchive OpenWorkingArchive(const std::string& path)
{
    WorkingArchive working {OpenWorkingFolder(path), NamePart(path), path, os::Handle()};
    working.existing = OpenOwnArchive(working.folder, working.name, path);
    if (working.existing.IsOpen()) {
        if (const std::string junk = ReadDifferently(working.existing, path); !junk.empty())
            throw Failure(junk + "; it was left as it is");
    }
    return working;
}

WrittenArchive WriteArchive(WorkingArchive& working, std::vector<SourceFile>& files, int level, const ProgressSink& progress,
                            const std::function<void()>& written)
{
    for (int attempt = 1;; ++attempt) {
        PendingArchive pending(working.folder, working.name, TemporaryKind::Work);
        const std::vector<const SourceFile*> gone = TryWriteArchive(working, files, level, progress, pending);
        if (gone.empty()) {
            if (written)
                written();
            if (!pending.File().IsOpen())
                return CheckInPlace(working);  // every file held already: nothing new was written
            // The leftover is read to the end: let go before the new version takes its name, since
            // Windows replaces no file still open where its file system does not rename as POSIX does
            // (FAT, older systems, Wine).
            Committed committed =
                pending.Commit({working.shown, FlushFailure(working), "flushed", [&working] { (void)working.existing.Close(); }});
            return {OpenPlaced(working, committed.id), std::move(committed.entries)};
        }
        if (attempt == WriteAttempts)
            throw Failure("Cannot read " + gone.front()->Path() + ": it kept being replaced while the archive was written");
        std::erase_if(files, [&](const SourceFile& file) { return std::find(gone.begin(), gone.end(), &file) != gone.end(); });
    }
}

WrittenArchive CheckWorkingArchive(const WorkingArchive& working)
{
    return CheckInPlace(working);
}

bool RemoveIfEmpty(const WorkingArchive& working)
{
    os::FileInfo was;
    if (os::InfoOf(working.existing, was) || was.size != 0)
        return false;
    bool deleted = false;
    (void)os::DeleteListed(working.folder, working.name, was, deleted);
    return true;
}
