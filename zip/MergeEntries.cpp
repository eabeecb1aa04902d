#include "zip/MergeEntries.h"

#include "os/Error.h"
#include "os/Files.h"
#include "zip/ArchiveFile.h"
#include "zip/KeepEntries.h"
#include "zip/ZipErrorText.h"
#include "zip/ZipRecords.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>
#include <zip.h>

namespace {

constexpr size_t CopyRun = 1u << 20;

ReadBytes FileBytes(const os::Handle& file)
{
    return [&file](void* data, size_t n, uint64_t at) {
        size_t got = 0;
        return !os::ReadAt(file, data, n, at, got) && got == n;
    };
}

// Reads all `n` bytes at `at`, or fails naming why they are not all there.
void ReadWhole(const os::Handle& file, void* data, size_t n, uint64_t at, const MergeFailure& fail)
{
    size_t got = 0;
    if (const os::Error err = os::ReadAt(file, data, n, at, got))
        fail(err.Text());
    else if (got != n)
        fail("an archive was cut short while it was read");
}

}  // namespace

ZipRecords RecordsToAddTo(const os::Handle& file, const std::string& what, const MergeFailure& fail)
{
    os::FileInfo info;
    if (const os::Error err = os::InfoOf(file, info))
        fail(err.Text());
    ZipRecords records = ReadZipRecords(WindowedReader(FileBytes(file), info.size), info.size);
    if (!records.notZip.empty())
        fail(what + " is not a Zip archive: " + records.notZip);
    if (!records.damage.empty())
        fail(what + " is one readers could read differently, so it is not added to: " + records.damage);
    if (records.BytesAfter() > 0 || records.commentMissing > 0)
        fail(what + " has bytes after its end, which adding to it would drop");
    return records;
}

namespace {

// The working archive's entries the target lacks, by the rule for archives that already hold entries.
std::vector<NewEntry> EntriesToAdd(zip_t* target, zip_t* working, const ZipRecords& records, const MergeFailure& fail)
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
    Appender(const os::Handle& out, uint64_t at, const MergeFailure& fail) : out_(out), at_(at), fail_(fail) {}

    uint64_t At() const { return at_; }

    void Write(const std::string& bytes)
    {
        Check(os::WriteAt(out_, bytes.data(), bytes.size(), at_));
        at_ += bytes.size();
    }

    // Bytes [from, to) of `in`, as they are.
    void Copy(const os::Handle& in, uint64_t from, uint64_t to)
    {
        buffer_.resize(CopyRun);
        for (uint64_t at = from; at < to;) {
            const auto n = static_cast<size_t>(std::min<uint64_t>(buffer_.size(), to - at));
            ReadWhole(in, buffer_.data(), n, at, fail_);
            Check(os::WriteAt(out_, buffer_.data(), n, at_));
            at_ += n;
            at += n;
        }
    }

private:
    void Check(const os::Error& err) const
    {
        if (err)
            fail_(err.Text());
    }

    const os::Handle& out_;
    uint64_t at_;
    const MergeFailure& fail_;
    std::vector<char> buffer_;
};

std::string BytesOf(const os::Handle& file, uint64_t from, uint64_t to, const MergeFailure& fail)
{
    std::string bytes(static_cast<size_t>(to - from), '\0');
    ReadWhole(file, bytes.data(), bytes.size(), from, fail);
    return bytes;
}

// The new version's file, with the archive's permissions, no more than `most` grants. Its maker
// removes it on every way out but its taking the archive's name.
const os::Handle& CreateNewVersion(const os::Handle& existing, NewVersion& out, const MergeFailure& fail, uint32_t most)
{
    os::FileInfo info;
    if (const os::Error err = os::InfoOf(existing, info))
        fail(err.Text());
    const uint32_t permissions = info.Permissions() & most;
    if (const os::Error err = out.Create(permissions))
        fail(err.Text());
    if (const os::Error err = os::SetPermissions(out.File(), permissions))
        fail(err.Text());
    return out.File();
}

}  // namespace

void WriteAdded(const os::Handle& old, const ZipRecords& records, const os::Handle& from, const std::vector<NewEntry>& added,
                const std::string& comment, NewVersion& version, const MergeFailure& fail, uint32_t most)
{
    const os::Handle& out = CreateNewVersion(old, version, fail, most);
    // Offsets in the records count from where the archive starts: a stub before it shifts them.
    const uint64_t shift = records.shift;
    // The old archive's entries, copied by the kernel where it can.
    if (const os::Error err = os::CopyRange(old, out, records.centralStart))
        fail(err.Text());
    Appender append(out, records.centralStart, fail);
    std::string central;
    for (const NewEntry& entry : added) {
        const uint64_t localHeader = append.At();
        append.Write(LocalHeaderFor(BytesOf(from, entry.from->localHeader, entry.from->data, fail), entry.name));
        append.Copy(from, entry.from->data, entry.from->end);
        central += CentralRecordFor(BytesOf(from, entry.from->central, entry.from->central + entry.from->centralLength, fail),
                                    entry.name, localHeader - shift);
    }
    const uint64_t centralStart = append.At();
    append.Copy(old, records.centralStart, records.centralEnd);
    append.Write(central);
    const uint64_t centralSize = append.At() - centralStart;
    append.Write(EndRecordsFor(records.entries.size() + added.size(), centralStart - shift, centralSize, append.At() - shift,
                               comment, records.zip64));
}

bool WriteMerged(const os::Handle& existing, const os::Handle& working, NewVersion& version, const MergeFailure& fail,
                 uint32_t most)
{
    const ZipRecords target = RecordsToAddTo(existing, "the target", fail);
    const ZipRecords fresh = RecordsToAddTo(working, "the working archive", fail);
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
    WriteAdded(existing, target, working, added, target.comment, version, fail, most);
    return true;
}
