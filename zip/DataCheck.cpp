#include "zip/DataCheck.h"

#include "deflate/Checksum.h"
#include "deflate/DeflateJoin.h"
#include "deflate/EntryDecoder.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <utility>
#include <zip.h>

namespace {

// Small entries are read in runs of a quarter MiB, many entries a read; a large one in chunks of a MiB.
constexpr std::uint64_t RunBytes = 256u << 10;
constexpr std::size_t RunEntries = 512;
constexpr std::uint64_t ChunkBytes = 1u << 20;
// A part longer than this is not read whole into memory: its entry is decoded in one stream.
constexpr std::uint64_t LongestPart = 4u << 20;

bool Deflated(const ZipEntryRecord& record)
{
    return record.method == ZIP_CM_DEFLATE;
}

bool IsLarge(const ZipEntryRecord& record)
{
    return record.compressedSize > RunBytes || (Deflated(record) && !EntryDecoder::InMemory(record.size, record.compressedSize));
}

std::string Verdict(const Decoded& decoded, const ZipEntryRecord& record)
{
    if (decoded.readFailed)
        return "its data cannot be read";
    if (!decoded.damage.empty())
        return decoded.damage;
    if (decoded.size != record.size)
        return "its size is wrong";
    if (decoded.crc != record.crc)
        return "CRC error";
    return "";
}

// Successive entries whose data lies in one span of the file, read in one go.
struct EntryRun {
    std::size_t first = 0, last = 0;  // in the list of entries to check
};

// A large entry: its chunks, then the parts its deflate data is cut into at the joins found in them.
struct Large {
    std::size_t entry = 0;
    std::size_t firstChunk = 0, chunks = 0;
    std::vector<std::uint64_t> cuts;  // where each part begins, in its data
    std::size_t firstPart = 0;
    bool streamed = false;  // a part did not decode alone, or the parts not to the entry: one stream decides
};

struct Chunk {
    std::size_t large = 0;
    std::uint64_t offset = 0, length = 0;  // in the entry's data
};

struct Part {
    std::size_t large = 0;
    std::uint64_t offset = 0, length = 0;
    bool last = false;
};

// A worker's decoder and buffer, kept by the pool from task to task and from check to check: however
// many checks share the threads, each worker holds one.
struct Tools {
    EntryDecoder decoder;
    std::vector<unsigned char> bytes;
};

class DataCheck {
public:
    DataCheck(const ReadBytes& read, const ZipRecords& records, const std::vector<std::size_t>& entries)
        : read_(read), records_(records), entries_(entries)
    {
        Plan();
    }

    // Three rounds: the runs and the chunks; the parts; the entries whose parts did not decode alone.
    // Damage found in a round ends the check.
    std::optional<DataFault> Run(WorkerPool& pool)
    {
        chunkFound_.resize(chunks_.size());
        joins_.resize(chunks_.size());
        pool.ForEach(runs_.size() + chunks_.size(), [this, &pool](std::size_t i, unsigned worker) {
            if (i < runs_.size())
                CheckRun(runs_[i], pool.KitOf<Tools>(worker));
            else
                ReadChunk(i - runs_.size(), pool.KitOf<Tools>(worker));
        });
        if (damaged_)
            return fault_;
        CutParts();
        partFound_.resize(parts_.size());
        pool.ForEach(parts_.size(), [this, &pool](std::size_t i, unsigned worker) { DecodePart(i, pool.KitOf<Tools>(worker)); });
        if (damaged_)
            return fault_;
        std::vector<std::size_t> streamed;
        for (std::size_t k = 0; k < larges_.size(); ++k) {
            if (!larges_[k].streamed)
                Judge(k);
            if (larges_[k].streamed)
                streamed.push_back(k);
        }
        pool.ForEach(streamed.size(), [&](std::size_t i, unsigned worker) { Stream(streamed[i], pool.KitOf<Tools>(worker)); });
        return fault_;
    }

    // How many threads the work keeps busy: a deflated chunk holds several parts.
    std::size_t Tasks() const { return runs_.size() + chunks_.size() * 4; }

private:
    const ZipEntryRecord& Record(std::size_t large) const { return records_.entries[larges_[large].entry]; }

    // Runs of small entries, chunks of large ones.
    void Plan()
    {
        for (std::size_t i = 0; i < entries_.size(); ++i) {
            const ZipEntryRecord& record = records_.entries[entries_[i]];
            if (IsLarge(record)) {
                Large& large = larges_.emplace_back();
                large.entry = entries_[i];
                large.firstChunk = chunks_.size();
                for (std::uint64_t at = 0; at < record.compressedSize; at += ChunkBytes)
                    chunks_.push_back({larges_.size() - 1, at, std::min(ChunkBytes, record.compressedSize - at)});
                large.chunks = chunks_.size() - large.firstChunk;
                continue;
            }
            if (!runs_.empty() && runs_.back().last == i && Joins(runs_.back(), record))
                ++runs_.back().last;
            else
                runs_.push_back({i, i + 1});
        }
    }

    // Whether `record` may end the run: its data after the run's, all within a run's bytes.
    bool Joins(const EntryRun& run, const ZipEntryRecord& record) const
    {
        const ZipEntryRecord& first = records_.entries[entries_[run.first]];
        const ZipEntryRecord& last = records_.entries[entries_[run.last - 1]];
        return run.last - run.first < RunEntries && record.data >= last.data + last.compressedSize &&
               record.data + record.compressedSize - first.data <= RunBytes;
    }

    // Reads `n` bytes into the thread's buffer, with `room` after them; the buffer only grows, so that
    // it is not cleared again for each read.
    bool Read(Tools& tools, std::uint64_t at, std::uint64_t n, std::size_t room = 0)
    {
        if (tools.bytes.size() < n + room)
            tools.bytes.resize(static_cast<std::size_t>(n) + room);
        return read_(tools.bytes.data(), static_cast<std::size_t>(n), at);
    }

    void Fault(std::size_t entry, std::string reason)
    {
        std::lock_guard lock(mutex_);
        if (!fault_ || entry < fault_->entry)
            fault_ = DataFault {entry, std::move(reason)};
        damaged_ = true;
    }

    void CheckRun(const EntryRun& run, Tools& tools)
    {
        if (damaged_)
            return;  // damage found already: the check stops
        const ZipEntryRecord& first = records_.entries[entries_[run.first]];
        const ZipEntryRecord& last = records_.entries[entries_[run.last - 1]];
        const std::uint64_t start = first.data;
        const bool read = Read(tools, start, last.data + last.compressedSize - start);
        for (std::size_t i = run.first; i < run.last; ++i) {
            const ZipEntryRecord& record = records_.entries[entries_[i]];
            const unsigned char* data = tools.bytes.data() + (record.data - start);
            const auto n = static_cast<std::size_t>(record.compressedSize);
            Decoded decoded;
            if (!read)
                decoded.readFailed = true;
            else
                decoded =
                    Deflated(record) ? tools.decoder.DeflatedBytes(data, n, record.size) : EntryDecoder::StoredBytes(data, n);
            if (std::string reason = Verdict(decoded, record); !reason.empty())
                return Fault(entries_[i], std::move(reason));
        }
    }

    // A stored entry's chunk is checksummed; a deflated one's is searched for joins.
    void ReadChunk(std::size_t c, Tools& tools)
    {
        if (damaged_)
            return;
        const Chunk& chunk = chunks_[c];
        const ZipEntryRecord& record = Record(chunk.large);
        const std::uint64_t total = std::min(chunk.length + 3, record.compressedSize - chunk.offset);
        const std::uint64_t n = Deflated(record) ? total : chunk.length;
        if (!Read(tools, record.data + chunk.offset, n)) {
            chunkFound_[c].readFailed = true;
            return;
        }
        if (!Deflated(record)) {
            chunkFound_[c] = EntryDecoder::StoredBytes(tools.bytes.data(), static_cast<std::size_t>(chunk.length));
            return;
        }
        for (const std::size_t join :
             FindJoins(tools.bytes.data(), static_cast<std::size_t>(chunk.length), static_cast<std::size_t>(n)))
            joins_[c].push_back(chunk.offset + join);
    }

    // The parts between the joins of every deflated large entry whose chunks were all read.
    void CutParts()
    {
        for (std::size_t k = 0; k < larges_.size(); ++k) {
            Large& large = larges_[k];
            const ZipEntryRecord& record = Record(k);
            if (!Deflated(record))
                continue;
            large.cuts = {0};
            for (std::size_t c = large.firstChunk; c < large.firstChunk + large.chunks; ++c) {
                large.streamed = large.streamed || chunkFound_[c].readFailed;
                for (const std::uint64_t join : joins_[c])
                    if (join < record.compressedSize)
                        large.cuts.push_back(join);
            }
            large.firstPart = parts_.size();
            for (std::size_t p = 0; p < large.cuts.size() && !large.streamed; ++p) {
                const std::uint64_t end = p + 1 < large.cuts.size() ? large.cuts[p + 1] : record.compressedSize;
                parts_.push_back({k, large.cuts[p], end - large.cuts[p], p + 1 == large.cuts.size()});
                large.streamed = end - large.cuts[p] > LongestPart;
            }
            if (large.streamed)
                parts_.resize(large.firstPart);
        }
    }

    void DecodePart(std::size_t p, Tools& tools)
    {
        if (damaged_)
            return;
        const Part& part = parts_[p];
        const ZipEntryRecord& record = Record(part.large);
        const std::size_t room = part.last ? 0 : sizeof PartEnd;
        if (Read(tools, record.data + part.offset, part.length, room)) {
            std::memcpy(tools.bytes.data() + part.length, PartEnd, room);
            partFound_[p] = tools.decoder.Part(tools.bytes.data(), static_cast<std::size_t>(part.length) + room);
        }
        if (!partFound_[p]) {
            std::lock_guard lock(mutex_);
            larges_[part.large].streamed = true;  // cannot tell from this part alone
        }
    }

    // A large entry checked in chunks or parts: their sizes and CRCs make the entry's.
    void Judge(std::size_t k)
    {
        const Large& large = larges_[k];
        const ZipEntryRecord& record = Record(k);
        Decoded whole;
        const auto add = [&whole](const Decoded& part) {
            whole.readFailed = whole.readFailed || part.readFailed;
            whole.crc = Crc32Combine(whole.crc, part.crc, part.size);
            whole.size += part.size;
        };
        if (Deflated(record)) {
            for (std::size_t p = large.firstPart; p < large.firstPart + large.cuts.size(); ++p)
                add(*partFound_[p]);
        } else {
            for (std::size_t c = large.firstChunk; c < large.firstChunk + large.chunks; ++c)
                add(chunkFound_[c]);
        }
        std::string reason = Verdict(whole, record);
        if (reason.empty())
            return;
        // Parts that decode alone but not to the entry's size and CRC may have been cut where bytes
        // only looked like a join: the stream alone tells.
        if (Deflated(record))
            larges_[k].streamed = true;
        else
            Fault(large.entry, std::move(reason));
    }

    // A deflated entry whose parts could not be told alone: decoded in one stream, as any reader does.
    void Stream(std::size_t k, Tools& tools)
    {
        if (damaged_)
            return;
        const ZipEntryRecord& record = Record(k);
        std::uint64_t at = 0;
        const ::ReadChunk read = [&](unsigned char* into, std::size_t most) -> std::int64_t {
            const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(most, record.compressedSize - at));
            if (n > 0 && !read_(into, n, record.data + at))
                return -1;
            at += n;
            return static_cast<std::int64_t>(n);
        };
        if (std::string reason = Verdict(tools.decoder.Deflated(read, record.size, record.compressedSize), record);
            !reason.empty())
            Fault(larges_[k].entry, std::move(reason));
    }

    const ReadBytes& read_;
    const ZipRecords& records_;
    const std::vector<std::size_t>& entries_;
    std::vector<EntryRun> runs_;
    std::vector<Large> larges_;
    std::vector<Chunk> chunks_;
    std::vector<Decoded> chunkFound_;  // a stored chunk's size and CRC, or its read failure
    std::vector<std::vector<std::uint64_t>> joins_;  // the joins found in a deflated chunk
    std::vector<Part> parts_;
    std::vector<std::optional<Decoded>> partFound_;
    std::mutex mutex_;
    std::atomic<bool> damaged_ = false;
    std::optional<DataFault> fault_;
};

}  // namespace

std::optional<DataFault> CheckEntryData(const ReadBytes& read, const ZipRecords& records, const std::vector<std::size_t>& entries,
                                        WorkerPool& pool)
{
    return DataCheck(read, records, entries).Run(pool);
}

std::optional<DataFault> CheckEntryData(const ReadBytes& read, const ZipRecords& records, const std::vector<std::size_t>& entries,
                                        unsigned cores)
{
    DataCheck check(read, records, entries);
    WorkerPool pool(static_cast<unsigned>(std::clamp<std::size_t>(check.Tasks(), 1, std::clamp(cores, 1u, MostCheckThreads))));
    return check.Run(pool);
}
