#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <typeindex>
#include <vector>

// Threads started once and kept for many rounds of work, each round shared out side by side: the
// check of an archive decodes its entries on them, then the pieces of its large ones, without
// starting a thread for each. A check of many archives posts each archive's work to them as a job,
// and each job's rounds share the same threads. Where no thread can be started, the calling thread
// does the work.
class WorkerPool {
public:
    // Up to `threads` working at once, the calling thread among them.
    explicit WorkerPool(unsigned threads);
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // How many threads work a round: what a caller keeps for each (buffers, decoders) is indexed by it.
    unsigned Size() const { return static_cast<unsigned>(threads_.size()) + 1; }

    // Calls `each(i, worker)` for every i below `count`, the calling thread taking part; returns once
    // every call has returned. `worker`, below Size(), names the thread: the pool's own, or 0 for a
    // thread outside it (one such thread at a time), so no two calls of a round run on one worker at
    // once. It may be called from a posted job, and rounds open at once share the threads. What
    // `each` throws is thrown here, for the lowest `i` that threw.
    void ForEach(std::size_t count, const std::function<void(std::size_t i, unsigned worker)>& each);

    // Runs `job` on one of the pool's threads once one has no round to work on, jobs in the order
    // posted; with no thread of its own, here and now. `job` must not throw.
    void Post(std::function<void()> job);
    // Runs the job posted last that no thread has taken yet, here and now: false when there is none.
    // A thread that waits for jobs to be done works at them meanwhile.
    bool RunPosted();

    // What `worker` keeps from call to call, round to round and job to job (a decoder and its
    // buffers), made at its first use and let go with the pool, once its threads are done. The pool
    // keeps it, not a thread_local: MinGW may free a thread's copy before its destructor has run.
    template <typename Kit> Kit& KitOf(unsigned worker)
    {
        std::shared_ptr<void>& kit = kits_.at(worker)[std::type_index(typeid(Kit))];
        if (!kit)
            kit = std::make_shared<Kit>();
        return *static_cast<Kit*>(kit.get());
    }

private:
    struct Round {
        const std::function<void(std::size_t, unsigned)>* each = nullptr;
        std::size_t count = 0, next = 0;
        unsigned busy = 0;  // calls running
        std::size_t failedAt = 0;
        std::exception_ptr failure;
    };

    void Serve(unsigned worker);
    // Runs index `i` of `round`, the lock released meanwhile.
    void Call(Round& round, std::size_t i, unsigned worker, std::unique_lock<std::mutex>& lock);
    unsigned Worker() const;

    std::mutex mutex_;
    std::condition_variable work_;  // a round opened, a job posted, or the pool ending
    std::condition_variable callDone_;
    std::list<Round*> open_;  // rounds with indices not yet taken, the oldest first
    std::deque<std::function<void()>> jobs_;
    bool stopping_ = false;
    std::vector<std::map<std::type_index, std::shared_ptr<void>>> kits_;  // each worker's, by what they are
    std::vector<std::jthread> threads_;
};
