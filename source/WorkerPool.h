#pragma once

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// Threads started once and kept for many rounds of work, each round shared out side by side: the
// check of an archive decodes its entries on them, then the pieces of its large ones, without
// starting a thread for each. Where no thread can be started, the calling thread does the work.
class WorkerPool {
public:
    // Up to `threads` working at once, the calling thread among them.
    explicit WorkerPool(unsigned threads);
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // How many threads work a round: what a caller keeps for each (buffers, decoders) is indexed by it.
    unsigned Size() const { return static_cast<unsigned>(threads_.size()) + 1; }

    // Calls `each(i, worker)` for every i below `count`, `worker` below Size() naming the thread, no two
    // calls on one worker at once; returns once every call has returned. What `each` throws is
    // thrown here, for the lowest `i` that threw. One round at a time.
    void ForEach(std::size_t count, const std::function<void(std::size_t i, unsigned worker)>& each);

private:
    void Serve(unsigned worker);
    void Take(unsigned worker);

    std::mutex mutex_;
    std::condition_variable roundBegun_, roundDone_;
    std::vector<std::jthread> threads_;
    const std::function<void(std::size_t, unsigned)>* each_ = nullptr;
    std::size_t count_ = 0, next_ = 0;
    unsigned round_ = 0;  // counts rounds, so that a thread joins each once
    unsigned busy_ = 0;  // threads in the round
    bool stopping_ = false;
    std::size_t failedAt_ = 0;
    std::exception_ptr failure_;
};
