#include "run/ParallelDeflate.h"

#include <fcntl.h>
#include <libdeflate.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <utility>

#include "posix/ErrnoText.h"
#include "posix/FileDescriptor.h"
#include "run/DeflateJoin.h"
#include "run/FileOps.h"
#include "script/Failure.h"

namespace {

constexpr size_t StreamChunk = 2u << 20;  // a large file is deflated in pieces of this size

using Result = EntryData;

struct CompressorDeleter {
    void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};
using Compressor = std::unique_ptr<libdeflate_compressor, CompressorDeleter>;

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

// A file small enough to be deflated in one piece in memory.
void CompressWhole(int fd, uint64_t size, libdeflate_compressor* compressor, Result& result)
{
    std::vector<unsigned char> input(size);
    const ssize_t got = ReadFully(fd, input.data(), input.size());
    if (got < 0) {
        result.failure = ErrnoText(errno);
        return;
    }
    input.resize(static_cast<size_t>(got));  // a file cut short since it was opened: what is left
    result.size = input.size();
    result.crc = libdeflate_crc32(0, input.data(), input.size());
    result.data.resize(libdeflate_deflate_compress_bound(compressor, input.size()));
    result.compressedSize = libdeflate_deflate_compress(compressor, input.data(), input.size(), result.data.data(), result.data.size());
    if (result.compressedSize >= result.size) {
        // Deflating would not make it smaller (random or already packed data): it is stored.
        result.deflated = false;
        result.data = std::move(input);
        result.compressedSize = result.size;
        return;
    }
    result.data.resize(result.compressedSize);
    result.data.shrink_to_fit();
}

// A large file, chunk by chunk into an unnamed temporary file: memory stays at a few chunks.
void CompressStreamed(int fd, uint64_t size, libdeflate_compressor* compressor, const std::string& spoolFolder,
                      const std::atomic<bool>& stopping, Result& result)
{
    result.spool = OpenSpool(spoolFolder);
    if (result.spool.get() < 0) {
        result.failure = "cannot make a temporary file in " + spoolFolder + ": " + ErrnoText(errno);
        return;
    }
    std::vector<unsigned char> chunk(StreamChunk), deflated;
    PieceChecker checker;
    // Chunks of a fixed size, so that the data never depends on how reads fall.
    while (result.size < size) {
        if (stopping) {
            result.failure = "the run was stopped";
            result.stopped = true;
            return;
        }
        const ssize_t got = ReadFully(fd, chunk.data(), static_cast<size_t>(std::min<uint64_t>(chunk.size(), size - result.size)));
        if (got < 0) {
            result.failure = ErrnoText(errno);
            return;
        }
        if (got == 0)
            break;  // cut short since it was opened: what is left
        const auto n = static_cast<size_t>(got);
        result.crc = libdeflate_crc32(result.crc, chunk.data(), n);
        result.size += n;
        deflated.resize(libdeflate_deflate_compress_bound(compressor, n));
        deflated.resize(libdeflate_deflate_compress(compressor, chunk.data(), n, deflated.data(), deflated.size()));
        PieceEnd end;
        if (!checker.Check(deflated, chunk.data(), n, end)) {
            result.failure = "its compressed data did not decode to it again";
            return;
        }
        MakeJoinable(deflated, end);
        if (const int err = WriteAll(result.spool.get(), deflated.data(), deflated.size())) {
            result.failure = ErrnoText(err);
            return;
        }
        result.compressedSize += deflated.size();
    }
    static constexpr unsigned char FinalEmptyBlock[] = {0x01, 0x00, 0x00, 0xFF, 0xFF};
    if (const int err = WriteAll(result.spool.get(), FinalEmptyBlock, sizeof FinalEmptyBlock))
        result.failure = ErrnoText(err);
    result.compressedSize += sizeof FinalEmptyBlock;
}

// The data of one entry, or why it could not be made. The file is read from the one descriptor
// that was checked to be the file listed, and only as far as it reached then: a file that grows
// without end cannot hold the run.
Result MakeEntryData(const SourceFile& file, libdeflate_compressor* compressor, const std::string& spoolFolder,
                     bool deflated, const std::atomic<bool>& stopping)
{
    Result result;
    FileDescriptor fd = OpenListed(file);
    struct stat st {};
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0) {
        result.gone = errno == ESTALE || errno == ENOENT;
        result.failure = ErrnoText(errno);
        return result;
    }
    const auto size = static_cast<uint64_t>(st.st_size);
    result.deflated = deflated;
    if (!deflated) {
        result.file = std::move(fd);
        result.size = result.compressedSize = size;
    } else if (!compressor) {
        result.failure = "out of memory";
    } else if (size <= ParallelDeflate::WholeFileLimit) {
        CompressWhole(fd.get(), size, compressor, result);
    } else {
        CompressStreamed(fd.get(), size, compressor, spoolFolder, stopping, result);
        if (result.failure.empty() && result.compressedSize >= result.size) {
            // Not smaller deflated: stored, read again from the same descriptor when it is written.
            result.deflated = false;
            result.spool = FileDescriptor();
            result.file = std::move(fd);
            result.compressedSize = result.size;
        }
    }
    return result;
}

}  // namespace

struct ParallelDeflate::Pool {
    Pool(const std::vector<SourceFile>& files, std::vector<bool> deflated, int level, std::string spoolFolder, unsigned workers)
        : files(files), deflated(std::move(deflated)), level(level), spoolFolder(std::move(spoolFolder)),
          window(2 * size_t {std::max(1u, workers)}), results(files.size()), done(files.size(), false)
    {
    }

    void Work();
    void Stop()
    {
        {
            std::lock_guard lock(mutex);
            stopping = true;
        }
        workAllowed.notify_all();
        for (auto& worker : workers)
            worker.join();
        workers.clear();
    }

    const std::vector<SourceFile>& files;
    const std::vector<bool> deflated;
    const int level;
    const std::string spoolFolder;
    const size_t window;

    mutable std::mutex mutex;
    std::condition_variable workAllowed;
    std::condition_variable resultReady;
    std::vector<Result> results;
    std::vector<bool> done;
    size_t next = 0;       // the next file a worker takes
    size_t requested = 0;  // one past the furthest entry the writer has asked for
    std::atomic<bool> stopping = false;
    std::string firstFailure;
    std::vector<size_t> gone;
    std::vector<std::thread> workers;
};

void ParallelDeflate::Pool::Work()
{
    Compressor compressor(libdeflate_alloc_compressor(level));
    for (;;) {
        size_t index;
        {
            std::unique_lock lock(mutex);
            workAllowed.wait(lock, [&] { return stopping || next >= files.size() || next < requested + window; });
            if (stopping || next >= files.size())
                return;
            index = next++;
        }
        Result result;
        try {
            result = MakeEntryData(files[index], compressor.get(), spoolFolder, deflated[index], stopping);
        } catch (const std::bad_alloc&) {
            result = Result();
            result.failure = "out of memory";
        }
        {
            std::lock_guard lock(mutex);
            if (!result.failure.empty()) {
                stopping = true;  // the archive cannot be finished: the others stop taking files
                if (result.gone)
                    gone.push_back(index);
                else if (!result.stopped && firstFailure.empty())
                    firstFailure = "Cannot read " + files[index].Path() + ": " + result.failure;
            }
            results[index] = std::move(result);
            done[index] = true;
        }
        resultReady.notify_all();
    }
}

ParallelDeflate::ParallelDeflate(const std::vector<SourceFile>& files, std::vector<bool> deflated, int level,
                                 std::string spoolFolder, unsigned workers)
    : pool_(std::make_unique<Pool>(files, std::move(deflated), level, std::move(spoolFolder), workers))
{
    try {
        for (unsigned i = 0; i < std::max(1u, workers); ++i)
            pool_->workers.emplace_back(&Pool::Work, pool_.get());
    } catch (const std::system_error& error) {
        pool_->Stop();
        throw Failure("Cannot start the compression workers: " + ErrnoText(error.code().value()));
    }
}

ParallelDeflate::~ParallelDeflate()
{
    pool_->Stop();
}

unsigned ParallelDeflate::WorkerCount()
{
    cpu_set_t cpus;
    if (sched_getaffinity(0, sizeof cpus, &cpus) == 0)
        return std::max(1, CPU_COUNT(&cpus));
    return std::max(1u, std::thread::hardware_concurrency());
}

std::string ParallelDeflate::FirstFailure() const
{
    std::lock_guard lock(pool_->mutex);
    return pool_->firstFailure;
}

std::vector<size_t> ParallelDeflate::Gone() const
{
    std::lock_guard lock(pool_->mutex);
    return pool_->gone;
}

const EntryData& ParallelDeflate::Wait(size_t index)
{
    Pool& pool = *pool_;
    std::unique_lock lock(pool.mutex);
    pool.requested = std::max(pool.requested, index + 1);
    pool.workAllowed.notify_all();
    pool.resultReady.wait(lock, [&] { return pool.done[index] || (pool.stopping && pool.next <= index); });
    if (!pool.done[index]) {
        pool.results[index].failure = "the run was stopped";  // another file could not be read
        pool.results[index].stopped = true;
        pool.done[index] = true;
    }
    return pool.results[index];
}

void ParallelDeflate::Release(size_t index)
{
    // Only the bytes go, freed outside the lock; the sizes and checksum stay for libzip's last look.
    std::vector<unsigned char> data;
    FileDescriptor spool, file;
    std::lock_guard lock(pool_->mutex);
    data.swap(pool_->results[index].data);
    spool = std::move(pool_->results[index].spool);
    file = std::move(pool_->results[index].file);
}
