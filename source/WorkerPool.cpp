#include "source/WorkerPool.h"

#include <new>
#include <system_error>

WorkerPool::WorkerPool(unsigned threads)
{
    try {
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
    roundBegun_.notify_all();
    // The threads are joined as they go.
}

void WorkerPool::Serve(unsigned worker)
{
    unsigned seen = 0;
    for (;;) {
        {
            std::unique_lock lock(mutex_);
            roundBegun_.wait(lock, [&] { return stopping_ || round_ != seen; });
            if (stopping_)
                return;
            seen = round_;
            ++busy_;
        }
        Take(worker);
        {
            std::lock_guard lock(mutex_);
            --busy_;
        }
        roundDone_.notify_all();
    }
}

// Calls `each` for the indices not taken yet, until none is left.
void WorkerPool::Take(unsigned worker)
{
    for (;;) {
        std::size_t i = 0;
        {
            std::lock_guard lock(mutex_);
            if (next_ >= count_)
                return;
            i = next_++;
        }
        try {
            (*each_)(i, worker);
        } catch (...) {
            std::lock_guard lock(mutex_);
            if (!failure_ || i < failedAt_) {
                failedAt_ = i;
                failure_ = std::current_exception();
            }
        }
    }
}

void WorkerPool::ForEach(std::size_t count, const std::function<void(std::size_t, unsigned)>& each)
{
    {
        std::lock_guard lock(mutex_);
        each_ = &each;
        count_ = count;
        next_ = 0;
        failure_ = nullptr;
        ++round_;
    }
    roundBegun_.notify_all();
    Take(0);
    std::exception_ptr failure;
    {
        // Done once every index is taken and no thread is still in the round.
        std::unique_lock lock(mutex_);
        roundDone_.wait(lock, [&] { return busy_ == 0; });
        each_ = nullptr;
        count_ = 0;
        failure = failure_;
        failure_ = nullptr;
    }
    if (failure)
        std::rethrow_exception(failure);
}
