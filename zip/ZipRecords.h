#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// The records of a Zip archive as they lie in its bytes, read the way the common readers read them
// (unzip, 7-Zip, Python's zipfile, bsdtar, libzip), and whatever in them those readers could take
// differently or would refuse: a local header that does not match its central record, entries that
// overlap, a central directory that does not end where the end record says, an end record hidden in
// the comment. Offsets are in the file, a prefix (a self-extracting stub) counted.

// Reads `size` bytes at `offset` into `data`; false when they are not all there.
using ReadBytes = std::function<bool(void* data, std::size_t size, std::uint64_t offset)>;

// A ReadBytes over `read` that keeps the last `window` bytes it read from: the records lie in order
// through the file, many to a window where entries are small.
ReadBytes WindowedReader(ReadBytes read, std::uint64_t size, std::size_t window = 1u << 16);

struct ZipEntryRecord {
    std::string name;  // the bytes of the central record
    std::string unicodeName;  // "" or the name its Unicode Path field gives, which some readers show
    std::uint16_t flags = 0, method = 0;
    std::uint32_t crc = 0;
    std::uint64_t compressedSize = 0, size = 0;
    std::uint64_t localHeader = 0;  // where its local header starts
    std::uint64_t data = 0;  // where its data starts
    std::uint64_t end = 0;  // after its data and data descriptor
    std::uint64_t central = 0;  // where its central record starts
    std::uint64_t centralLength = 0;  // the central record's length
    std::uint16_t dosTime = 0, dosDate = 0;  // the modification time as the central record keeps it, in local time
    std::optional<std::int64_t> unixTime;  // the exact one, in seconds since 1970, where an extended timestamp gives it
    std::uint8_t madeBy = 0;  // the system the writer ran on: 3 for Unix
    std::uint32_t attributes = 0;  // the external attributes: on Unix the file's type and mode in the high half

    bool Encrypted() const { return (flags & 0x0041u) != 0; }  // traditional or strong encryption
    // The modification time in seconds since 1970: the extended timestamp's where there is one, else
    // the DOS time read as local time, two seconds at a time.
    std::int64_t Modified() const;
    // The permission bits the entry records of its file (a Unix writer's), or 0 when it records none.
    std::uint32_t Permissions() const;
};

struct ZipRecords {
    std::vector<ZipEntryRecord> entries;  // in the central directory's order
    std::uint64_t fileSize = 0;
    std::uint64_t shift = 0;  // added to every offset the records hold: a stub put before them unadjusted
    std::uint64_t firstEntry = 0;  // where the first entry starts; what is before it is a prefix
    std::uint64_t centralStart = 0, centralEnd = 0;
    std::uint64_t endRecords = 0;  // the Zip64 end record, or else the end record
    std::uint64_t endRecord = 0;  // the end record
    std::uint64_t archiveEnd = 0;  // after the comment; bytes after it are none of the archive's
    std::string comment;  // as it stands after the end record (cut short when its length says more)
    std::uint64_t commentMissing = 0;  // the bytes the comment's length claims past the end of the file
    bool zip64 = false;
    bool countWrapped = false;  // more than 65535 entries, and no Zip64 end record to say how many
    bool overLimit = false;  // it holds more entries, or a larger central directory, than the reader was to read
    std::string damage;  // "" or what is wrong and where: readers refuse it or read it differently
    std::string notZip;  // "" or why the bytes hold no Zip archive at all

    bool Sound() const { return damage.empty() && notZip.empty(); }
    std::uint64_t Prefix() const { return entries.empty() ? centralStart : firstEntry; }
    std::uint64_t BytesAfter() const { return fileSize - archiveEnd; }
    // "" or the bytes that are no part of the archive, named: a prefix, bytes after its end.
    std::string ExtraBytes() const;
};

// How much of a central directory a reader takes in: an archive that holds more is left unread
// (overLimit), so that reading it never costs more memory than this.
struct RecordLimits {
    std::uint64_t entries = UINT64_MAX;
    std::uint64_t directoryBytes = UINT64_MAX;
};

// Reads the records of the `size` bytes that `read` gives.
ZipRecords ReadZipRecords(const ReadBytes& read, std::uint64_t size, const RecordLimits& limits = {});

// A name as a message or a line shows it, as text that cannot break the line or what a terminal
// shows: a control character (C0, DEL, C1), a line or paragraph separator, a mark that turns the
// direction of text, and a byte that is no part of UTF-8 are each written \xHH (each byte of a
// character so). Everything else shows as it is.
std::string ShownName(const std::string& name);

// The name of compression method `method`, for messages: "Deflate64", "method 99".
std::string MethodName(std::uint16_t method);

// The bytes of a central record for an entry whose record `from` is, named `name`, with its local
// header at `localHeader` (as the record holds it: less any shift): Zip64 fields as the numbers need.
std::string CentralRecordFor(const std::string& from, const std::string& name, std::uint64_t localHeader);

// The bytes of the local header `from` for the same entry named `name`.
std::string LocalHeaderFor(const std::string& from, const std::string& name);

// The end records for `count` entries whose central directory is `centralSize` bytes at
// `centralOffset` (less any shift), the end records starting at `at` (less any shift): a Zip64 end
// record and locator first when the numbers need them or `zip64` is set, then the end record with
// `comment`.
std::string EndRecordsFor(std::uint64_t count, std::uint64_t centralOffset, std::uint64_t centralSize, std::uint64_t at,
                          const std::string& comment, bool zip64);
