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

constexpr size_t StreamBuffer = 256 * 1024;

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

void CompressStreamed(int fd, int level, const std::string& spoolFolder, Result& result)
{
    result.spool = OpenSpool(spoolFolder);
    if (result.spool.get() < 0) {
        result.failure = "cannot make a temporary file in " + spoolFolder + ": " + Reason(errno);
        return;
    }
    z_stream stream {};
    if (deflateInit2(&stream, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        result.failure = "out of memory";
        return;
    }
    std::vector<unsigned char> in(StreamBuffer), out(StreamBuffer);
    uLong crc = crc32(0, nullptr, 0);
    int err = 0;
    for (int flush = Z_NO_FLUSH; flush != Z_FINISH && !err;) {
        const ssize_t n = ::read(fd, in.data(), in.size());
        if (n < 0) {
            if (errno != EINTR)
                err = errno;
            continue;
        }
        flush = n == 0 ? Z_FINISH : Z_NO_FLUSH;
        crc = crc32(crc, in.data(), static_cast<uInt>(n));
        result.size += static_cast<uint64_t>(n);
        stream.next_in = in.data();
        stream.avail_in = static_cast<uInt>(n);
        do {
            stream.next_out = out.data();
            stream.avail_out = static_cast<uInt>(out.size());
            deflate(&stream, flush);
            const size_t produced = out.size() - stream.avail_out;
            err = WriteAll(result.spool.get(), out.data(), produced);
            result.compressedSize += produced;
        } while (stream.avail_out == 0 && !err);
    }
    deflateEnd(&stream);
    result.crc = static_cast<uint32_t>(crc);
    if (err)
        result.failure = Reason(err);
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
        Result result;
        FileDescriptor fd(::open(paths_[index].c_str(), O_RDONLY | O_CLOEXEC));
        struct stat st {};
        if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0)
            result.failure = Reason(errno);
        else if (static_cast<uint64_t>(st.st_size) > WholeFileLimit || !compressor ||
                 !CompressWhole(fd.get(), compressor.get(), result)) {
            // A file that has grown past the limit since it was picked is streamed from its start.
            if (::lseek(fd.get(), 0, SEEK_SET) != 0)
                result.failure = Reason(errno);
            else
                CompressStreamed(fd.get(), level_, spoolFolder_, result);
        }
        result.done = true;
        {
            std::lock_guard lock(mutex_);
            results_[index] = std::move(result);
        }
        resultReady_.notify_all();
    }
}
