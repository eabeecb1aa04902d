#include "zip/MergeEntries.h"

#include "os/Files.h"
#include "os/System.h"
#include "zip/KeepEntries.h"
#include "zip/Temporaries.h"
#include "zip/ZipErrorText.h"
#include "zip/ZipRecords.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>
#include <zip.h>

namespace {

constexpr size_t CopyRun = 1u << 20;

ReadBytes FileBytes(const os::Handle& file)
{
    return [&file](void* data, size_t n, uint64_t at) {
        int err = 0;
        return os::ReadAt(file, data, n, at, err) == static_cast<int64_t>(n);
    };
}

ZipRecords RecordsOf(const os::Handle& file, const std::string& what, const StoreFailure& fail)
{
    os::FileInfo info;
    fail(os::InfoOf(file, info));
    ZipRecords records = ReadZipRecords(FileBytes(file), info.size);
    if (!records.notZip.empty())
        fail(what + " is not a Zip archive: " + records.notZip);
    if (!records.damage.empty())
        fail(what + " is one readers could read differently, so it is not added to: " + records.damage);
    if (records.BytesAfter() > 0 || records.commentMissing > 0)
        fail(what + " has bytes after its end, which adding to it would drop");
    return records;
}

// A new entry: which of the working archive's, and its name in the target.
struct NewEntry {
    const ZipEntryRecord* from;
    std::string name;
};

// The working archive's entries the target lacks, by the rule for archives that already hold entries.
std::vector<NewEntry> EntriesToAdd(zip_t* target, zip_t* working, const ZipRecords& records, const StoreFailure& fail)
{
    const EntryNames held(target);
    const auto count = static_cast<zip_uint64_t>(zip_get_num_entries(working, 0));
    if (count != records.entries.size())
        fail("libzip and the records disagree on the working archive's entries");
    std::set<std::string> taken;  // every name of the working archive's, so that no free name takes one
    for (const auto& entry : records.entries)
        taken.insert(entry.name);
    std::vector<NewEntry> added;
    for (zip_uint64_t i = 0; i < count; ++i) {
        const std::string& name = records.entries[i].name;
        std::unique_ptr<EntryReader> reader;
        const auto open = [&]() -> ByteReader {
            reader = std::make_unique<EntryReader>(working, i);
            return [&reader](void* data, size_t n) { return reader->Read(data, n); };
        };
        if (held.Holder(name, records.entries[i].size, open, name))
            continue;  // the target holds these bytes already
        added.push_back({&records.entries[i], held.Contains(name) ? held.FreeName(name, taken) : name});
    }
    return added;
}

// Writes to the new version at its end.
class Appender {
public:
    Appender(const os::Handle& out, uint64_t at, const StoreFailure& fail) : out_(out), at_(at), fail_(fail) {}

    uint64_t At() const { return at_; }

    void Write(const std::string& bytes)
    {
        fail_(os::WriteAt(out_, bytes.data(), bytes.size(), at_));
        at_ += bytes.size();
    }

    // Bytes [from, to) of `in`, as they are.
    void Copy(const os::Handle& in, uint64_t from, uint64_t to)
    {
        buffer_.resize(CopyRun);
        for (uint64_t at = from; at < to;) {
            const auto n = static_cast<size_t>(std::min<uint64_t>(buffer_.size(), to - at));
            int err = 0;
            if (os::ReadAt(in, buffer_.data(), n, at, err) != static_cast<int64_t>(n))
                fail_(err != 0 ? os::ErrorText(err) : "an archive was cut short while it was read");
            fail_(os::WriteAt(out_, buffer_.data(), n, at_));
            at_ += n;
            at += n;
        }
    }

private:
    const os::Handle& out_;
    uint64_t at_;
    const StoreFailure& fail_;
    std::vector<char> buffer_;
};

std::string BytesOf(const os::Handle& file, uint64_t from, uint64_t to, const StoreFailure& fail)
{
    std::string bytes(static_cast<size_t>(to - from), '\0');
    int err = 0;
    if (os::ReadAt(file, bytes.data(), bytes.size(), from, err) != static_cast<int64_t>(bytes.size()))
        fail(err != 0 ? os::ErrorText(err) : "an archive was cut short while it was read");
    return bytes;
}

// A temporary file beside the target with its permissions, handed to `pending` at once: removed on every way out.
const os::Handle& CreateNewVersion(const os::Handle& existing, const Destination& destination, PendingArchive& pending,
                                   const StoreFailure& fail)
{
    os::FileInfo info;
    fail(os::InfoOf(existing, info));
    std::string temporary;
    int err = 0;
    os::Handle file =
        CreateTemporary(destination.folder, destination.name, TemporaryKind::Store, info.Permissions(), temporary, err);
    fail(err);
    pending.Take(std::move(file), temporary);
    fail(os::SetPermissions(pending.File(), info.Permissions()));
    return pending.File();
}

}  // namespace

bool WriteMerged(const os::Handle& existing, const os::Handle& working, const Destination& destination, PendingArchive& pending,
                 const StoreFailure& fail)
{
    const ZipRecords target = RecordsOf(existing, "the target", fail);
    const ZipRecords fresh = RecordsOf(working, "the working archive", fail);
    int error = 0;
    const Archive old(OpenArchiveReading(existing, &error, target.shift), zip_discard);
    if (!old)
        fail(ZipErrorText(error));
    const Archive work(OpenArchiveReading(working, &error, fresh.shift), zip_discard);
    if (!work)
        fail(ZipErrorText(error));
    const std::vector<NewEntry> added = EntriesToAdd(old.get(), work.get(), fresh, fail);
    if (added.empty())
        return false;
    const os::Handle& out = CreateNewVersion(existing, destination, pending, fail);
    // Offsets in the records count from where the archive starts: a stub before it shifts them.
    const uint64_t shift = target.shift;
    Appender append(out, 0, fail);
    append.Copy(existing, 0, target.centralStart);
    std::string central;
    for (const NewEntry& entry : added) {
        const uint64_t localHeader = append.At();
        append.Write(LocalHeaderFor(BytesOf(working, entry.from->localHeader, entry.from->data, fail), entry.name));
        append.Copy(working, entry.from->data, entry.from->end);
        central += CentralRecordFor(BytesOf(working, entry.from->central, entry.from->central + entry.from->centralLength, fail),
                                    entry.name, localHeader - shift);
    }
    const uint64_t centralStart = append.At();
    append.Copy(existing, target.centralStart, target.centralEnd);
    append.Write(central);
    const uint64_t centralSize = append.At() - centralStart;
    append.Write(EndRecordsFor(target.entries.size() + added.size(), centralStart - shift, centralSize, append.At() - shift,
                               target.comment, target.zip64));
    return true;
}
