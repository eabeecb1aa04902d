#include "run/ParallelDeflate.h"

#include "run/FileOps.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <libdeflate.h>
#include <memory>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

namespace {

constexpr size_t StreamChunk = 2u << 20;  // a large file is deflated in pieces of this size

struct CompressorDeleter {
    void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};
using Compressor = std::unique_ptr<libdeflate_compressor, CompressorDeleter>;

// Reads to the end of the file, however much it has grown since it was picked.
// Reads to the end of the file, however much it has grown since it was picked, but no further
// than `limit` bytes; returns 0 or an errno.
int ReadWhole(int fd, std::vector<unsigned char>& data, size_t limit)
{
    size_t used = 0;
    for (;;) {
        if (used == data.size())
            data.resize(std::min(std::max<size_t>(data.size() * 2, 64 * 1024), limit + 1));
        const ssize_t n = ::read(fd, data.data() + used, data.size() - used);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return errno;
        used += static_cast<size_t>(n);
        if (n == 0 || used > limit)
            break;
    }
    data.resize(used);
    return 0;
}

int WriteAll(int fd, const unsigned char* data, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return errno;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return 0;
}

// An unnamed file beside the archive: it vanishes with the process, whatever happens.
FileDescriptor OpenSpool(const std::string& folder)
{
    FileDescriptor fd(::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    if (fd.get() >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL))
        return fd;
    std::string path = folder + "/.orvandel-spool-XXXXXX";
    fd = FileDescriptor(::mkostemp(path.data(), O_CLOEXEC));
    if (fd.get() >= 0)
        ::unlink(path.c_str());
    return fd;
}

}  // namespace

struct ParallelDeflate::Result {
    bool done = false;
    std::string failure;               // why the file could not be compressed
    std::vector<unsigned char> data;   // the deflate data of a file compressed whole
    FileDescriptor spool;              // or of a streamed one
    uint64_t size = 0;
    uint64_t compressedSize = 0;
    uint32_t crc = 0;
};

namespace {

using Result = ParallelDeflate::Result;

// Returns false, having read part of the file, when it has grown past the whole-file limit.
bool CompressWhole(int fd, libdeflate_compressor* compressor, Result& result)
{
    std::vector<unsigned char> input;
    if (const int err = ReadWhole(fd, input, ParallelDeflate::WholeFileLimit)) {
        result.failure = Reason(err);
        return true;
    }
    if (input.size() > ParallelDeflate::WholeFileLimit)
        return false;
    result.size = input.size();
    result.crc = libdeflate_crc32(0, input.data(), input.size());
    result.data.resize(libdeflate_deflate_compress_bound(compressor, input.size()));
    result.compressedSize = libdeflate_deflate_compress(compressor, input.data(), input.size(), result.data.data(), result.data.size());
    result.data.resize(result.compressedSize);
    result.data.shrink_to_fit();
    return true;
}

// Makes one chunk's deflate data joinable to the next chunk's. libdeflate ends each chunk with a
// block marked final; decoding the chunk block by block (zlib's inflate stops at every block end
// with Z_BLOCK) finds that block's header, whose mark is cleared, and an empty stored block then
// ends the data on a byte boundary, as zlib's sync flush does. The decoding also checks the chunk.
class ChunkJoiner {
public:
    ChunkJoiner() : ready_(inflateInit2(&stream_, -MAX_WBITS) == Z_OK) {}
    ~ChunkJoiner()
    {
        if (ready_)
            inflateEnd(&stream_);
    }
    ChunkJoiner(const ChunkJoiner&) = delete;
    ChunkJoiner& operator=(const ChunkJoiner&) = delete;

    // False when the deflate data does not decode to the chunk.
    bool MakeJoinable(std::vector<unsigned char>& deflated, const unsigned char* chunk, size_t size)
    {
        if (!ready_ || inflateReset(&stream_) != Z_OK)
            return false;
        decoded_.resize(size + 1);
        stream_.next_in = deflated.data();
        stream_.avail_in = static_cast<uInt>(deflated.size());
        stream_.next_out = decoded_.data();
        stream_.avail_out = static_cast<uInt>(decoded_.size());
        size_t headerByte = 0;  // where the header of the block being decoded starts
        int headerBit = 0;
        int unused = 0;  // free bits in the last byte once the final block has ended
        for (int status = Z_OK; status != Z_STREAM_END;) {
            status = inflate(&stream_, Z_BLOCK);
            if (status != Z_OK && status != Z_STREAM_END)
                return false;
            const int type = stream_.data_type;
            if (status != Z_OK || !(type & 128))
                continue;
            // At the end of a block: of the final one (64), or else where the next header starts.
            const size_t consumed = deflated.size() - stream_.avail_in;
            unused = type & 7;
            if (!(type & 64)) {
                headerByte = unused ? consumed - 1 : consumed;
                headerBit = unused ? 8 - unused : 0;
            }
        }
        if (stream_.avail_in != 0 || stream_.total_out != size || std::memcmp(decoded_.data(), chunk, size) != 0)
            return false;
        deflated[headerByte] &= static_cast<unsigned char>(~(1u << headerBit));
        if (unused)
            deflated.back() &= static_cast<unsigned char>((1u << (8 - unused)) - 1);
        if (unused < 3)
            deflated.push_back(0);  // room for the stored block's three header bits
        deflated.insert(deflated.end(), {0x00, 0x00, 0xFF, 0xFF});  // length 0 and its complement
        return true;
    }

private:
    z_stream stream_ {};
    const bool ready_;
    std::vector<unsigned char> decoded_;
};

// Fills `chunk` as far as the file goes, so that chunks never depend on how reads fall.
int ReadChunk(int fd, std::vector<unsigned char>& chunk, size_t& size)
{
    size = 0;
    while (size < chunk.size()) {
        const ssize_t n = ::read(fd, chunk.data() + size, chunk.size() - size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return errno;
        if (n == 0)
            break;
        size += static_cast<size_t>(n);
    }
    return 0;
}

// A large file, chunk by chunk into an unnamed temporary file: memory stays at a few chunks.
void CompressStreamed(int fd, libdeflate_compressor* compressor, const std::string& spoolFolder, Result& result)
{
    result.spool = OpenSpool(spoolFolder);
    if (result.spool.get() < 0) {
        result.failure = "cannot make a temporary file in " + spoolFolder + ": " + Reason(errno);
        return;
    }
    std::vector<unsigned char> chunk(StreamChunk), deflated;
    ChunkJoiner joiner;
    for (;;) {
        size_t size = 0;
        if (const int err = ReadChunk(fd, chunk, size)) {
            result.failure = Reason(err);
            return;
        }
        if (size == 0)
            break;
        result.crc = libdeflate_crc32(result.crc, chunk.data(), size);
        result.size += size;
        deflated.resize(libdeflate_deflate_compress_bound(compressor, size));
        deflated.resize(libdeflate_deflate_compress(compressor, chunk.data(), size, deflated.data(), deflated.size()));
        if (!joiner.MakeJoinable(deflated, chunk.data(), size)) {
            result.failure = "its compressed data did not decode to it again";
            return;
        }
        if (const int err = WriteAll(result.spool.get(), deflated.data(), deflated.size())) {
            result.failure = Reason(err);
            return;
        }
        result.compressedSize += deflated.size();
    }
    static constexpr unsigned char FinalEmptyBlock[] = {0x01, 0x00, 0x00, 0xFF, 0xFF};
    if (const int err = WriteAll(result.spool.get(), FinalEmptyBlock, sizeof FinalEmptyBlock))
        result.failure = Reason(err);
    result.compressedSize += sizeof FinalEmptyBlock;
}

// The deflate data of one file, or why it could not be made.
Result CompressFile(const std::string& path, libdeflate_compressor* compressor, const std::string& spoolFolder)
{
    Result result;
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0)
        result.failure = Reason(errno);
    else if (!compressor)
        result.failure = "out of memory";
    else if (static_cast<uint64_t>(st.st_size) > ParallelDeflate::WholeFileLimit || !CompressWhole(fd.get(), compressor, result)) {
        // A file that has grown past the limit since it was picked is deflated in pieces from its start.
        if (::lseek(fd.get(), 0, SEEK_SET) != 0)
            result.failure = Reason(errno);
        else
            CompressStreamed(fd.get(), compressor, spoolFolder, result);
    }
    return result;
}

}  // namespace

// Serves one entry's ready deflate data to libzip, which copies it without recompressing.
class EntrySource {
public:
    EntrySource(ParallelDeflate& owner, size_t index) : owner_(owner), index_(index) { zip_error_init(&error_); }
    ~EntrySource() { zip_error_fini(&error_); }

    static zip_int64_t Callback(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command)
    {
        return static_cast<EntrySource*>(state)->Handle(data, length, command);
    }

private:
    zip_int64_t Handle(void* data, zip_uint64_t length, zip_source_cmd_t command)
    {
        switch (command) {
        case ZIP_SOURCE_SUPPORTS:
            return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                                  ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
        case ZIP_SOURCE_STAT:
            return Stat(static_cast<zip_stat_t*>(data));
        case ZIP_SOURCE_OPEN:
            position_ = 0;
            return Ready() ? 0 : -1;
        case ZIP_SOURCE_READ:
            return Read(static_cast<unsigned char*>(data), length);
        case ZIP_SOURCE_CLOSE:
            owner_.Release(index_);  // the data has been copied: free it for the files still to come
            return 0;
        case ZIP_SOURCE_ERROR:
            return zip_error_to_data(&error_, data, length);
        case ZIP_SOURCE_FREE:
            delete this;
            return 0;
        default:
            zip_error_set(&error_, ZIP_ER_OPNOTSUPP, 0);
            return -1;
        }
    }

    bool Ready()
    {
        if (!result_)
            result_ = &owner_.Wait(index_);
        if (result_->failure.empty())
            return true;
        zip_error_set(&error_, ZIP_ER_READ, 0);
        return false;
    }

    zip_int64_t Stat(zip_stat_t* st)
    {
        if (!Ready())
            return -1;
        zip_stat_init(st);
        st->valid = ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD | ZIP_STAT_CRC;
        st->size = result_->size;
        st->comp_size = result_->compressedSize;
        st->comp_method = ZIP_CM_DEFLATE;
        st->crc = result_->crc;
        return sizeof(*st);
    }

    zip_int64_t Read(unsigned char* data, zip_uint64_t length)
    {
        const uint64_t left = result_->compressedSize - position_;
        const size_t n = static_cast<size_t>(std::min<uint64_t>(length, left));
        if (result_->spool.get() < 0 && result_->data.size() != result_->compressedSize) {
            zip_error_set(&error_, ZIP_ER_INTERNAL, 0);  // read again after it was released
            return -1;
        }
        if (result_->spool.get() < 0) {
            std::memcpy(data, result_->data.data() + position_, n);
        } else {
            const ssize_t got = ::pread(result_->spool.get(), data, n, static_cast<off_t>(position_));
            if (got < 0 || static_cast<size_t>(got) != n) {
                zip_error_set(&error_, ZIP_ER_READ, got < 0 ? errno : EIO);
                return -1;
            }
        }
        position_ += n;
        return static_cast<zip_int64_t>(n);
    }

    ParallelDeflate& owner_;
    const size_t index_;
    const Result* result_ = nullptr;
    uint64_t position_ = 0;
    zip_error_t error_;
};

ParallelDeflate::ParallelDeflate(std::vector<std::string> paths, int level, std::string spoolFolder, unsigned workers)
    : paths_(std::move(paths)), level_(level), spoolFolder_(std::move(spoolFolder)),
      window_(2 * std::max(1u, workers)), results_(paths_.size())
{
    for (unsigned i = 0; i < std::max(1u, workers); ++i)
        workers_.emplace_back(&ParallelDeflate::Work, this);
}

ParallelDeflate::~ParallelDeflate()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    workAllowed_.notify_all();
    for (auto& worker : workers_)
        worker.join();
}

unsigned ParallelDeflate::WorkerCount()
{
    cpu_set_t cpus;
    if (sched_getaffinity(0, sizeof cpus, &cpus) == 0)
        return std::max(1, CPU_COUNT(&cpus));
    return std::max(1u, std::thread::hardware_concurrency());
}

zip_source_t* ParallelDeflate::Source(zip_t* archive, size_t index)
{
    auto* state = new EntrySource(*this, index);
    zip_source_t* source = zip_source_function(archive, &EntrySource::Callback, state);
    if (!source)
        delete state;
    return source;
}

std::string ParallelDeflate::FirstFailure() const
{
    std::lock_guard lock(mutex_);
    return firstFailure_;
}

void ParallelDeflate::NoteFailure(const std::string& failure)
{
    if (firstFailure_.empty())
        firstFailure_ = failure;
}

const ParallelDeflate::Result& ParallelDeflate::Wait(size_t index)
{
    std::unique_lock lock(mutex_);
    requested_ = std::max(requested_, index + 1);
    workAllowed_.notify_all();
    resultReady_.wait(lock, [&] { return results_[index].done; });
    if (!results_[index].failure.empty())
        NoteFailure("Cannot read " + paths_[index] + ": " + results_[index].failure);
    return results_[index];
}

void ParallelDeflate::Release(size_t index)
{
    // Only the bytes go, freed outside the lock; the size and checksum stay for libzip's last look.
    std::vector<unsigned char> data;
    FileDescriptor spool;
    std::lock_guard lock(mutex_);
    data.swap(results_[index].data);
    spool = std::move(results_[index].spool);
}

void ParallelDeflate::Work()
{
    Compressor compressor(libdeflate_alloc_compressor(level_));
    for (;;) {
        size_t index;
        {
            std::unique_lock lock(mutex_);
            workAllowed_.wait(lock, [&] { return stopping_ || next_ >= paths_.size() || next_ < requested_ + window_; });
            if (stopping_ || next_ >= paths_.size())
                return;
            index = next_++;
        }
        Result result = CompressFile(paths_[index], compressor.get(), spoolFolder_);
        result.done = true;
        {
            std::lock_guard lock(mutex_);
            results_[index] = std::move(result);
        }
        resultReady_.notify_all();
    }
}
