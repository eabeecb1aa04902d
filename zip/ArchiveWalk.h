#pragma once

#include "os/Files.h"
#include "os/Handle.h"
#include "zip/WalkBudget.h"
#include "zip/ZipRecords.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>
#include <zip.h>

// Reading an archive back through the archives stored inside it, as --verify, --find, --restore and
// the find window all read: a Year job's archive holds a Month job's, which holds a Day job's, which
// holds the journals. Every archive, the one on the disk and each inside it, is read one way: its
// records as the record reader reads them (one that readers could read differently is refused, never
// read one reader's way), then libzip's view of it, which must agree with the records entry by entry;
// the bytes of every entry are then libzip's reading of what the records say. An archive stored
// uncompressed inside another is read where it lies; any other is decoded to exactly the size its
// records give (never past it) into memory, while the archives open at once hold little there, or
// else into an unnamed temporary file, and only while it is read. The walk keeps within the limits of
// its WalkBudget.

// The bytes of an archive: a run of a file, or of memory.
class ArchiveBytes {
public:
    static ArchiveBytes OfFile(const os::Handle& file, std::uint64_t size);
    static ArchiveBytes OfMemory(std::shared_ptr<const std::string> bytes);
    static ArchiveBytes OfSpool(std::shared_ptr<const os::Handle> spool, std::uint64_t size);

    ReadBytes Reader() const;
    std::uint64_t Size() const { return size_; }
    // Whether they lie in memory, or in a temporary file of the walk's (else in the file named).
    bool InMemory() const { return memory_ != nullptr; }
    bool Spooled() const { return !memory_ && kept_; }
    // libzip opened on them (ZIP_RDONLY) as if they began `start` bytes in: null, `error` set, when it cannot be.
    zip_t* OpenZip(std::uint64_t start, int* error) const;
    // The `length` bytes at `at`, which lie inside these.
    ArchiveBytes Part(std::uint64_t at, std::uint64_t length) const;

private:
    const os::Handle* file_ = nullptr;  // or
    const char* memory_ = nullptr;
    std::shared_ptr<const void> kept_;  // what holds the file or the memory open for as long as this is read
    std::uint64_t base_ = 0, size_ = 0;
};

// One archive the walk has open.
class ArchiveLayer {
public:
    ArchiveLayer(std::vector<std::string> path, ArchiveBytes bytes, ZipRecords records, zip_t* zip, std::uint32_t permissions);
    ~ArchiveLayer();
    ArchiveLayer(const ArchiveLayer&) = delete;
    ArchiveLayer& operator=(const ArchiveLayer&) = delete;

    // The file's path as shown, then the name of each entry that leads here.
    const std::vector<std::string>& Path() const { return path_; }
    const ArchiveBytes& Bytes() const { return bytes_; }
    const ZipRecords& Records() const { return records_; }
    // libzip's view of it: its entry `i` is Records().entries[i].
    zip_t* Zip() const { return zip_; }
    // Entry `index`'s name as libzip gives it (UTF-8, a code page's name converted).
    std::string NameOf(std::size_t index) const;
    // The permission bits of the file on the disk that holds it.
    std::uint32_t FilePermissions() const { return permissions_; }

private:
    std::vector<std::string> path_;
    ArchiveBytes bytes_;
    ZipRecords records_;
    zip_t* zip_;
    std::uint32_t permissions_;
};

// Why an archive the walk came to is not read: no archive at all; one readers read differently or
// libzip reads otherwise (damaged); one it cannot read (libzip refuses it, its bytes cannot be read,
// a limit); nested deeper than the walk goes.
struct Unread {
    enum Kind { NotZip, Damaged, CannotRead, TooDeep };
    Kind kind;
    std::string reason;
};

// An archive the walk may open: `index` in the archive `holder` (none for the file named or listed),
// its name's last part and its modification time (seconds since 1970).
struct Candidate {
    const ArchiveLayer* holder;
    std::size_t index;
    std::string name;
    std::int64_t modified;
};

// What a walk asks and hands on.
class WalkVisitor {
public:
    virtual ~WalkVisitor() = default;
    // Whether to read the archive `candidate`: the file named, or an entry whose name is an archive's.
    virtual bool Wants(const Candidate& candidate) = 0;
    // An archive open, its records read and libzip agreeing with them, before its entries.
    virtual void Entered(const ArchiveLayer& layer) = 0;
    // Each of its entries, in the order of its central directory.
    virtual void Entry(const ArchiveLayer& layer, std::size_t index) = 0;
    // Once its entries, and the archives inside it, are through.
    virtual void Left(const ArchiveLayer&) {}
    // An archive that is not read, with its path (that of the archive holding it, and its name).
    virtual void NotRead(const std::vector<std::string>& path, const Unread& why) = 0;
    // An archive whose records are sound but which libzip will not open, `reason` naming libzip's
    // words: not read.
    struct Refusal {
        const std::vector<std::string>& path;
        const ArchiveBytes& bytes;
        const ZipRecords& records;
        std::string reason;
    };
    virtual void LibzipRefuses(const Refusal& refusal) { NotRead(refusal.path, {Unread::CannotRead, refusal.reason}); }
    // Whether the walk goes on: false ends it after the call that said so.
    virtual bool GoOn() const { return true; }
};

// Walks the archive open on `file` (`info` its status), shown as `shown`, and the archives inside it.
void WalkArchive(const os::Handle& file, const std::string& shown, const os::FileInfo& info, WalkBudget& budget,
                 WalkVisitor& visitor);

// Walks the archives of `paths` (zip/ArchiveFolders.h) and those inside them; a folder or a file
// that cannot be read is handed on as not read.
void WalkArchives(const std::vector<std::string>& paths, WalkBudget& budget, WalkVisitor& visitor);

// Decodes entry `index` of `archive` to exactly `size` bytes (its records' size), handing each piece
// to `take`, which may end it with a reason; "" or why it cannot be read: libzip's reason (a CRC
// that does not match, which libzip tells at the end), data that ends short of the size or goes on
// past it (never decoded further).
using TakeBytes = std::function<std::string(const char* data, std::size_t size)>;
std::string DecodeEntry(zip_t* archive, std::size_t index, std::uint64_t size, const TakeBytes& take);

// Whether entry `index`, of `size` bytes by its records, holds exactly the bytes of the file of that
// size open on `file`: false as well where either cannot be read.
bool EntryHoldsFile(zip_t* archive, std::size_t index, std::uint64_t size, const os::Handle& file);

// Why libzip's view of an entry differs from its records ("libzip names it ..."), or "": `st` as
// libzip states it with ZIP_FL_ENC_RAW.
std::string LibzipReadsOtherwise(const zip_stat_t& st, const ZipEntryRecord& record);

// The last part of an entry's name: entries name their folders with '/', some writers with '\'.
std::string LeafOf(const std::string& name);
