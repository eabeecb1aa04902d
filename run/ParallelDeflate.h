#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>
#include <zip.h>

// Compresses files on every core ahead of the archive writer. The writer takes the entries in
// order, each through a libzip source that serves the ready deflate data, so libzip copies it
// into the archive as it is. Only a few results wait at any time: memory stays bounded by the
// number of workers, whatever the size or number of the files.
class ParallelDeflate {
public:
    // Files up to this size are compressed whole in memory; larger ones in pieces joined into one
    // deflate stream, which waits in an unnamed temporary file in `spoolFolder`.
    static constexpr uint64_t WholeFileLimit = 4u << 20;

    ParallelDeflate(std::vector<std::string> paths, int level, std::string spoolFolder,
                    unsigned workers = WorkerCount());
    ~ParallelDeflate();
    ParallelDeflate(const ParallelDeflate&) = delete;
    ParallelDeflate& operator=(const ParallelDeflate&) = delete;

    // A source for entry `index`, owned by the archive once added to it; nullptr on failure.
    zip_source_t* Source(zip_t* archive, size_t index);

    // Why a file could not be compressed, once the writer has stumbled over it.
    std::string FirstFailure() const;

    // The cores this process may run on.
    static unsigned WorkerCount();

    struct Result;

private:
    friend class EntrySource;

    const Result& Wait(size_t index);
    void Release(size_t index);
    void Work();
    void NoteFailure(const std::string& failure);

    const std::vector<std::string> paths_;
    const int level_;
    const std::string spoolFolder_;
    const size_t window_;

    mutable std::mutex mutex_;
    std::condition_variable workAllowed_;
    std::condition_variable resultReady_;
    std::vector<Result> results_;
    size_t next_ = 0;       // the next file a worker takes
    size_t requested_ = 0;  // one past the furthest entry the writer has asked for
    bool stopping_ = false;
    std::string firstFailure_;
    std::vector<std::thread> workers_;
};
