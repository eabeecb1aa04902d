#include "source/WorkerPool.h"

#include <new>
#include <system_error>
#include <utility>

namespace {

// The pool a thread serves, and which of its workers it is: a round called from a posted job takes
// part as that worker.
thread_local const WorkerPool* servedPool = nullptr;
thread_local unsigned servedWorker = 0;

}  // namespace

WorkerPool::WorkerPool(unsigned threads) : kits_(threads > 0 ? threads : 1)
{
    try {
        threads_.reserve(threads > 0 ? threads - 1 : 0);
        for (unsigned k = 1; k < threads; ++k)
            threads_.emplace_back([this, k] { Serve(k); });
    } catch (const std::system_error&) {
        // No thread more: those started and the caller share the work.
    } catch (const std::bad_alloc&) {
    }
}

WorkerPool::~WorkerPool()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    work_.notify_all();
    threads_.clear();  // each finishes the jobs left, then is joined
}

unsigned WorkerPool::Worker() const
{
    return servedPool == this ? servedWorker : 0;
}

void WorkerPool::Serve(unsigned worker)
{
    servedPool = this;
    servedWorker = worker;
    std::unique_lock lock(mutex_);
    for (;;) {
        work_.wait(lock, [&] { return !open_.empty() || !jobs_.empty() || stopping_; });
        if (!open_.empty()) {
            Round& round = *open_.front();
            const std::size_t i = round.next++;
            if (round.next == round.count)
                open_.pop_front();
            Call(round, i, worker, lock);
        } else if (!jobs_.empty()) {
            const std::function<void()> job = std::move(jobs_.front());
            jobs_.pop_front();
            lock.unlock();
            job();
            lock.lock();
        } else {
            return;  // stopping, and nothing is left to do
        }
    }
}

void WorkerPool::Call(Round& round, std::size_t i, unsigned worker, std::unique_lock<std::mutex>& lock)
{
    ++round.busy;
    lock.unlock();
    std::exception_ptr failed;
    try {
        (*round.each)(i, worker);
    } catch (...) {
        failed = std::current_exception();
    }
    lock.lock();
    if (failed && (!round.failure || i < round.failedAt)) {
        round.failedAt = i;
        round.failure = failed;
    }
    if (--round.busy == 0 && round.next == round.count)
        callDone_.notify_all();
}

void WorkerPool::ForEach(std::size_t count, const std::function<void(std::size_t, unsigned)>& each)
{
    if (count == 0)
        return;
    Round round;
    round.each = &each;
    round.count = count;
    const unsigned worker = Worker();
    std::unique_lock lock(mutex_);
    open_.push_back(&round);
    for (std::size_t k = 1; k < count && k < Size(); ++k)
        work_.notify_one();
    while (round.next < round.count) {
        const std::size_t i = round.next++;
        if (round.next == round.count)
            open_.remove(&round);
        Call(round, i, worker, lock);
    }
    // Done once every index is taken and no thread is still in the round.
    callDone_.wait(lock, [&] { return round.busy == 0; });
    lock.unlock();
    if (round.failure)
        std::rethrow_exception(round.failure);
}

void WorkerPool::Post(std::function<void()> job)
{
    if (threads_.empty()) {
        job();
        return;
    }
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
    }
    work_.notify_one();
}

bool WorkerPool::RunPosted()
{
    std::function<void()> job;
    {
        std::lock_guard lock(mutex_);
        if (jobs_.empty())
            return false;
        job = std::move(jobs_.back());
        jobs_.pop_back();
    }
    job();
    return true;
}
