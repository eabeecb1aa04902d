#include "deflate/ParallelDeflate.h"

#include "deflate/Checksum.h"
#include "deflate/Compress.h"
#include "failure/Failure.h"
#include "os/Error.h"
#include "os/Files.h"
#include "os/Handle.h"
#include "source/Progress.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <list>
#include <map>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <utility>

namespace {

constexpr uint64_t StreamChunk = ParallelDeflate::WholeFileLimit;  // a large file is deflated in pieces of this size

// The memory the workers' compressors and buffers may take together: a worker holds a piece read
// and its deflate data, and a compressor, of which libdeflate's near-optimal ones (its levels from 10)
// take some 7 MiB. At most this many workers, whatever the cores.
constexpr uint64_t WorkersMemory = 48u << 20;
constexpr uint64_t MiB = 1u << 20;

// As many workers as the files give work to (a small job starts no more than it needs) and as the
// memory allows, up to the cores.
unsigned WorkersFor(const std::vector<const SourceFile*>& files, int level, unsigned cores)
{
    const uint64_t compressor = DeflateLevelFor(level) >= 10 ? 15 * MiB / 2 : 7 * MiB / 10;
    const uint64_t each = level == 0 ? ParallelDeflate::StoredWholeLimit : compressor + 2 * StreamChunk;
    uint64_t tasks = 0;
    for (const SourceFile* file : files)
        tasks += level > 0 && file->info.size > StreamChunk ? (file->info.size + StreamChunk - 1) / StreamChunk : 1;
    return static_cast<unsigned>(std::clamp<uint64_t>(std::min(WorkersMemory / each, tasks), 1, std::max(1u, cores)));
}

// The entries made and not yet taken by the writer hold at most about this much, however many cores.
constexpr uint64_t WaitingMemory = 16u << 20;

using Result = EntryData;

// A file larger than the whole-file limit: every worker takes its pieces, and whoever finds the
// next one in order ready appends it to the entry's deflate stream in an unnamed temporary file.
struct LargeFile {
    size_t index = 0;  // its entry
    os::Handle file;  // the one handle checked to be the file listed
    uint64_t size = 0;  // as far as it reached when it was opened
    size_t pieces = 0;
    size_t taken = 0;  // pieces handed to workers
    size_t inFlight = 0;  // of them, not handed back yet
    size_t joined = 0;  // pieces in the stream
    size_t end = SIZE_MAX;  // the file ended within the piece before this one
    bool appending = false;  // a worker writes `result` outside the lock: no one else touches it
    bool finished = false;
    std::string failure;  // a piece that failed while another worker was appending
    bool spoolFailed = false;  // the failure is the temporary file's: writing, not reading, failed
    std::map<size_t, Piece> ready;  // pieces handed back ahead of their turn
    uint64_t readyBytes = 0;  // their deflate data
    Result result;

    size_t Count() const { return std::min(pieces, end); }
};

// What a worker does next: a run of consecutive files, or one piece of a large file.
struct Task {
    size_t first = 0, last = 0;
    LargeFile* large = nullptr;
    size_t piece = 0;
};

}  // namespace

struct ParallelDeflate::Pool {
    Pool(const std::vector<const SourceFile*>& files, std::vector<bool> deflated, int level, std::string spoolFolder,
         unsigned workers)
        : files(files), deflated(std::move(deflated)), level(level), spoolFolder(std::move(spoolFolder)), workerCount(workers),
          window(2 * size_t {std::max(1u, workers)}), results(files.size()), done(files.size(), false), ahead(files.size() + 1, 0)
    {
        // A file's share of the memory waiting for the writer, as far as it can tell from the listing.
        for (size_t i = 0; i < files.size(); ++i)
            ahead[i + 1] = ahead[i] + std::min<uint64_t>(files[i]->info.size, WholeLimit(i));
    }

    uint64_t WholeLimit(size_t i) const { return deflated[i] ? WholeFileLimit : StoredWholeLimit; }

    // Many small files wait at once, a few large ones: memory stays near WaitingMemory.
    static constexpr size_t BatchFiles = 32;
    static constexpr uint64_t SmallFile = 64u << 10;
    bool IsSmall(size_t i) const { return files[i]->info.size <= SmallFile; }
    // A large file holds a descriptor or two until the writer is through with it: few wait at once,
    // however many cores and files, but the one the writer waits for is always taken.
    static constexpr size_t MaxLargeHeld = 8;
    bool IsLarge(size_t i) const { return files[i]->info.size > WholeLimit(i); }
    // The entry the writer waits for is always taken.
    bool MayTake(size_t i) const
    {
        if (i >= requested && IsLarge(i) && largeHeld >= MaxLargeHeld)
            return false;
        return i < requested || (i < requested + window * BatchFiles * 4 && ahead[i + 1] - ahead[released] <= WaitingMemory);
    }

    // Buffers of entries the writer is through with, kept for the files to come: their memory stays
    // mapped and filled, where a freed one would go back to the system and be cleared again when
    // the next file's is made. Small ones come from the allocator's own heap as it is.
    static constexpr size_t RecycledFrom = 128u << 10;
    static constexpr uint64_t SpareMemory = 8u << 20;
    std::vector<unsigned char> TakeSpare(uint64_t size)
    {
        std::vector<unsigned char> buffer;
        if (size < RecycledFrom)
            return buffer;
        std::lock_guard lock(mutex);
        if (!spare.empty()) {
            buffer = std::move(spare.back());
            spare.pop_back();
            spareBytes -= buffer.capacity();
        }
        return buffer;
    }
    // Under the lock: false when the buffer is not worth keeping, or enough are kept.
    bool KeepSpare(std::vector<unsigned char>& buffer)
    {
        if (buffer.capacity() < RecycledFrom || spareBytes + buffer.capacity() > SpareMemory)
            return false;
        spareBytes += buffer.capacity();
        spare.push_back(std::move(buffer));
        return true;
    }

    bool TakeTask(Task& task);
    // Under the lock: whether a worker would find work. Whoever makes work wakes one worker, and a
    // worker that takes some wakes the next while more is left: no one is woken for nothing.
    bool HasTask() const;
    bool Takeable(const LargeFile& file) const
    {
        return !file.finished && file.taken < file.Count() && file.taken < file.joined + window &&
               file.readyBytes < WaitingMemory;
    }
    // Under the lock: whom to wake, once the lock is let go (a thread woken under it would only
    // wait for it): a worker where there is work for one, all once they are to end; and the writer
    // where the entry it waits for is ready, or will not be.
    struct Wake {
        bool workers = false, all = false, writer = false;
    };
    Wake ToWake() const
    {
        const bool ending = stopping || Finished();
        return {ending || HasTask(), ending,
                waitingFor < done.size() && (done[waitingFor] || workerLost || (stopping && next <= waitingFor))};
    }
    void Notify(const Wake& wake)
    {
        if (wake.all)
            workAllowed.notify_all();
        else if (wake.workers)
            workAllowed.notify_one();
        if (wake.writer)
            resultReady.notify_one();
    }
    bool Finished() const { return next >= files.size() && openers == 0 && ActiveLarge() == 0; }
    size_t ActiveLarge() const
    {
        return static_cast<size_t>(std::count_if(large.begin(), large.end(), [](const LargeFile& f) { return !f.finished; }));
    }
    void Work();
    void WorkUntilDone();
    void RunFiles(const Task& task, WorkerTools& tools);
    void RunPiece(const Task& task, WorkerTools& tools);
    void Publish(size_t index, Result result, bool writing = false);
    void Append(std::unique_lock<std::mutex>& lock, LargeFile& file);
    void Finish(LargeFile& file);
    void Fail(LargeFile& file);
    void FinishStopped();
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

    const std::vector<const SourceFile*>& files;
    const std::vector<bool> deflated;
    const int level;
    const std::string spoolFolder;
    const unsigned workerCount;  // the workers to start
    const size_t window;

    mutable std::mutex mutex;
    std::condition_variable workAllowed;
    std::condition_variable resultReady;
    std::vector<Result> results;
    std::vector<bool> done;
    std::vector<uint64_t> ahead;  // running sum of the files' shares of memory
    std::list<LargeFile> large;  // stable addresses: workers hold them while they deflate a piece
    size_t next = 0;  // the next file a worker takes
    size_t openers = 0;  // runs of files being worked on: one may yet bring a large file's pieces
    size_t requested = 0;  // one past the furthest entry the writer has asked for
    size_t released = 0;  // one past the last entry the writer is through with
    size_t largeHeld = 0;  // large files taken and not yet released by the writer
    size_t waitingFor = SIZE_MAX;  // the entry the writer waits for, while it waits
    std::atomic<bool> stopping = false;
    bool workerLost = false;  // a worker ended on a failure of its own, its work unfinished
    std::string firstFailure;
    std::string writeFailure;  // why a temporary file could not be written
    std::vector<size_t> gone;
    std::vector<std::vector<unsigned char>> spare;
    uint64_t spareBytes = 0;  // their capacity
    std::vector<std::thread> workers;
};

bool ParallelDeflate::Pool::HasTask() const
{
    return std::any_of(large.begin(), large.end(), [this](const LargeFile& file) { return Takeable(file); }) ||
           (next < files.size() && MayTake(next));
}

// Under the lock. Pieces of large files come first: their entries are the furthest behind.
bool ParallelDeflate::Pool::TakeTask(Task& task)
{
    for (LargeFile& file : large)
        if (Takeable(file)) {
            task = {file.index, file.index + 1, &file, file.taken++};
            ++file.inFlight;
            return true;
        }
    if (next >= files.size() || !MayTake(next))
        return false;
    size_t last = next + 1;
    if (IsSmall(next))
        while (last < files.size() && last - next < BatchFiles && IsSmall(last) && MayTake(last))
            ++last;
    task = {next, last, nullptr, 0};
    if (IsLarge(next))
        ++largeHeld;
    next = last;
    ++openers;
    return true;
}

// A worker that cannot go on (out of memory where nothing else catches it) stops the whole run
// rather than the process: the writer then finds every entry not yet made failed.
void ParallelDeflate::Pool::Work()
{
    try {
        WorkUntilDone();
    } catch (...) {
        std::lock_guard lock(mutex);
        workerLost = true;  // no text is made here: allocating may be what failed
        stopping = true;
    }
    workAllowed.notify_all();
    resultReady.notify_all();
}

void ParallelDeflate::Pool::WorkUntilDone()
{
    WorkerTools tools(level);
    for (;;) {
        Task task;
        Wake wake;
        {
            std::unique_lock lock(mutex);
            workAllowed.wait(lock, [&] { return stopping || Finished() || TakeTask(task); });
            if (task.first == task.last)
                return;
            wake = ToWake();
            wake.writer = false;
        }
        Notify(wake);
        if (task.large)
            RunPiece(task, tools);
        else
            RunFiles(task, tools);
    }
}

// Under the lock: entry `index` is ready, or failed.
void ParallelDeflate::Pool::Publish(size_t index, Result result, bool writing)
{
    if (!result.failure.empty()) {
        if (!stopping)
            FinishStopped();
        stopping = true;  // the archive cannot be finished: the others stop taking work
        if (result.gone)
            gone.push_back(index);
        else if (writing && writeFailure.empty())
            writeFailure = result.failure;
        else if (!writing && !result.stopped && firstFailure.empty())
            firstFailure = "Cannot read " + files[index]->Path() + ": " + result.failure;
    }
    results[index] = std::move(result);
    done[index] = true;
}

// Under the lock, once stopping: large files no worker holds a piece of end as stopped; the others
// end so when their last piece comes back.
void ParallelDeflate::Pool::FinishStopped()
{
    for (LargeFile& file : large)
        if (!file.finished && file.inFlight == 0 && !file.appending) {
            file.finished = true;
            file.result.failure = "the run was stopped";
            file.result.stopped = true;
            results[file.index] = std::move(file.result);
            done[file.index] = true;
        }
}

// The data of each file of the run, or why it could not be made. A file is read from the one
// descriptor that was checked to be the file listed, and only as far as it reached then: a file
// that grows without end cannot hold the run.
void ParallelDeflate::Pool::RunFiles(const Task& task, WorkerTools& tools)
{
    std::vector<std::pair<size_t, Result>> made;
    std::vector<LargeFile> opened;
    Wake wake;
    for (size_t index = task.first; index < task.last && !stopping; ++index) {
        Result result;
        try {
            ListedFile listed = OpenListed(*files[index]);
            if (listed.gone || listed.err) {
                result.gone = listed.gone;
                result.failure = listed.gone ? "it is no longer the file that was listed" : listed.err.Text();
            } else if (const uint64_t size = listed.now.size; !deflated[index] && size <= StoredWholeLimit) {
                result.data = TakeSpare(size);
                ReadWhole(listed.handle, size, result);  // no handle waits for the writer
            } else if (!deflated[index]) {
                result.file = std::move(listed.handle);
                result.size = result.compressedSize = size;
            } else if (!tools.compressor) {
                result.failure = "out of memory";
            } else if (size <= WholeFileLimit) {
                result.deflated = true;
                result.data = TakeSpare(size);
                CompressWhole(listed.handle, size, tools, result);
            } else {
                LargeFile& file = opened.emplace_back();
                file.index = index;
                file.size = size;
                file.pieces = static_cast<size_t>((size + StreamChunk - 1) / StreamChunk);
                file.file = std::move(listed.handle);
                file.result.deflated = true;
                // It vanishes with the process, whatever happens.
                const os::Error err = os::CreateAnonymous(spoolFolder, file.result.spool);
                if (!err)
                    continue;  // its pieces go to every worker
                result.failure = "cannot make a temporary file in " + spoolFolder + ": " + err.Text();
                opened.pop_back();
            }
        } catch (const std::bad_alloc&) {
            result = Result();
            result.failure = "out of memory";
        }
        made.emplace_back(index, std::move(result));
    }
    {
        std::lock_guard lock(mutex);
        for (auto& [index, result] : made)
            Publish(index, std::move(result));
        for (size_t index = task.first; index < task.last; ++index)
            if (!done[index] &&
                std::none_of(opened.begin(), opened.end(), [&](const LargeFile& f) { return f.index == index; })) {
                results[index].failure = "the run was stopped";  // left unread: another file could not be read
                results[index].stopped = true;
                done[index] = true;
            }
        for (LargeFile& file : opened)
            large.push_back(std::move(file));
        if (stopping)
            FinishStopped();
        --openers;
        wake = ToWake();
    }
    Notify(wake);
}

void ParallelDeflate::Pool::RunPiece(const Task& task, WorkerTools& tools)
{
    LargeFile& file = *task.large;
    const uint64_t offset = static_cast<uint64_t>(task.piece) * StreamChunk;
    Piece piece;
    Wake wake;
    try {
        piece = DeflatePiece(file.file, offset, static_cast<size_t>(std::min<uint64_t>(StreamChunk, file.size - offset)), tools);
    } catch (const std::bad_alloc&) {
        piece = Piece();
        piece.failure = "out of memory";
    }
    {
        std::unique_lock lock(mutex);
        --file.inFlight;
        if (!file.finished && !piece.failure.empty()) {
            if (file.failure.empty())
                file.failure = piece.failure;
            if (!file.appending)
                Fail(file);  // else the appender does, once it is through
        } else if (!file.finished && task.piece < file.end) {
            if (piece.last)
                file.end = task.piece + 1;  // cut short since it was opened: what is left
            file.readyBytes += piece.deflated.size();
            file.ready.emplace(task.piece, std::move(piece));
            Append(lock, file);
        }
        if (stopping)
            FinishStopped();
        wake = ToWake();
    }
    Notify(wake);
}

// Under the lock, which it lets go while it writes: appends the pieces ready in order. One worker
// appends at a time; the others hand their pieces to it.
void ParallelDeflate::Pool::Append(std::unique_lock<std::mutex>& lock, LargeFile& file)
{
    if (file.appending)
        return;
    file.appending = true;
    std::string failure;
    while (failure.empty() && file.failure.empty() && !stopping && file.joined < file.Count() &&
           file.ready.contains(file.joined)) {
        Piece piece = std::move(file.ready.at(file.joined));
        file.ready.erase(file.joined);
        file.readyBytes -= piece.deflated.size();
        lock.unlock();
        if (const os::Error err = os::Write(file.result.spool, piece.deflated.data(), piece.deflated.size()))
            failure = err.Text();
        file.result.crc = Crc32Combine(file.result.crc, piece.crc, piece.size);
        file.result.size += piece.size;
        file.result.compressedSize += piece.deflated.size();
        piece = Piece();  // its memory goes outside the lock
        lock.lock();
        ++file.joined;
    }
    file.appending = false;
    if (!failure.empty() && file.failure.empty()) {
        file.failure = failure;
        file.spoolFailed = true;
    }
    if (!file.failure.empty())
        Fail(file);
    else if (!file.finished && !stopping && file.joined == file.Count()) {
        Finish(file);
    }
}

// Under the lock, with no worker appending: the file failed; its entry is published once.
void ParallelDeflate::Pool::Fail(LargeFile& file)
{
    if (file.finished)
        return;
    file.finished = true;
    file.result.failure = file.failure;
    Publish(file.index, std::move(file.result), file.spoolFailed);
}

// Under the lock: every piece is in the stream, which a final empty block ends.
void ParallelDeflate::Pool::Finish(LargeFile& file)
{
    static constexpr unsigned char FinalEmptyBlock[] = {0x01, 0x00, 0x00, 0xFF, 0xFF};
    Result& result = file.result;
    if (const os::Error err = os::Write(result.spool, FinalEmptyBlock, sizeof FinalEmptyBlock))
        result.failure = err.Text();
    result.compressedSize += sizeof FinalEmptyBlock;
    if (result.failure.empty() && result.compressedSize >= result.size) {
        // Not smaller deflated: stored, read again from the same descriptor when it is written.
        result.deflated = false;
        result.spool = os::Handle();
        result.file = std::move(file.file);
        result.compressedSize = result.size;
    }
    file.file = os::Handle();
    file.ready.clear();
    file.finished = true;
    const bool writing = !result.failure.empty();  // only the final block's write can fail here
    Publish(file.index, std::move(result), writing);
}

ParallelDeflate::ParallelDeflate(const std::vector<const SourceFile*>& files, std::vector<bool> deflated, int level,
                                 std::string spoolFolder, ProgressCounter progress, unsigned workers)
    : pool_(std::make_unique<Pool>(files, std::move(deflated), level, std::move(spoolFolder), WorkersFor(files, level, workers))),
      progress_(std::move(progress))
{
    // Workers already started are stopped and joined on every way out: a joinable thread destroyed
    // would end the process.
    const unsigned count = pool_->workerCount;
    try {
        pool_->workers.reserve(count);
        for (unsigned i = 0; i < count; ++i)
            pool_->workers.emplace_back(&Pool::Work, pool_.get());
    } catch (const std::system_error& error) {
        pool_->Stop();
        throw Failure("Cannot start the compression workers: " + error.code().message());  // the C++ runtime's word
    } catch (const std::bad_alloc&) {
        pool_->Stop();
        throw Failure("Cannot start the compression workers: out of memory");
    } catch (...) {
        pool_->Stop();
        throw;
    }
}

ParallelDeflate::~ParallelDeflate()
{
    pool_->Stop();
}

std::string ParallelDeflate::FirstFailure() const
{
    std::lock_guard lock(pool_->mutex);
    if (pool_->firstFailure.empty() && pool_->workerLost)
        return "Cannot compress the files: out of memory";
    return pool_->firstFailure;
}

std::string ParallelDeflate::WriteFailure() const
{
    std::lock_guard lock(pool_->mutex);
    return pool_->writeFailure;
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
    if (index >= pool.next && pool.HasTask())
        pool.workAllowed.notify_one();  // the entry it waits for is not taken yet
    pool.waitingFor = index;
    pool.resultReady.wait(lock, [&] { return pool.done[index] || pool.workerLost || (pool.stopping && pool.next <= index); });
    pool.waitingFor = SIZE_MAX;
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
    os::Handle spool, file;
    bool wake = false;
    {
        std::lock_guard lock(pool_->mutex);
        data.swap(pool_->results[index].data);
        (void)pool_->KeepSpare(data);
        spool = std::move(pool_->results[index].spool);
        file = std::move(pool_->results[index].file);
        if (pool_->IsLarge(index))
            --pool_->largeHeld;
        pool_->released = std::max(pool_->released, index + 1);
        // The room it leaves for the files to come: a small file's for a batch of them at a time.
        wake = (!pool_->IsSmall(index) || pool_->released % Pool::BatchFiles == 0) && pool_->HasTask();
    }
    if (wake)
        pool_->workAllowed.notify_one();
    progress_.FileWritten(pool_->files[index]->info.size);
}
