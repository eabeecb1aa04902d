#include "source/WorkerPool.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <gtest/gtest.h>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

// Rounds one after another on the same threads: every index once, never two calls on one worker at
// once, and what the lowest index threw comes back once the round is through.
TEST(WorkerPool, RunsEachIndexOnceARoundAndRethrowsTheLowestFailure)
{
    WorkerPool pool(4);
    ASSERT_GE(pool.Size(), 1u);
    std::vector<std::atomic<int>> busy(pool.Size());
    for (const std::size_t count : {0u, 1u, 1000u}) {
        std::vector<std::atomic<int>> calls(count);
        pool.ForEach(count, [&](std::size_t i, unsigned worker) {
            ASSERT_LT(worker, pool.Size());
            EXPECT_EQ(busy[worker]++, 0);
            ++calls[i];
            --busy[worker];
        });
        for (std::size_t i = 0; i < count; ++i)
            EXPECT_EQ(calls[i], 1) << i;
    }
    std::atomic<std::size_t> returned = 0;
    try {
        pool.ForEach(500, [&](std::size_t i, unsigned) {
            ++returned;
            if (i % 100 == 37)
                throw std::runtime_error(std::to_string(i));
        });
        ADD_FAILURE() << "nothing thrown";
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(std::string(error.what()), "37");
    }
    EXPECT_EQ(returned, 500u);
}

// Jobs posted each run once, on the pool's threads, and their rounds share the same threads: every
// index of every round once, never two calls of a round on one worker at once.
TEST(WorkerPool, JobsPostedRunOnceAndTheirRoundsShareTheThreads)
{
    WorkerPool pool(4);
    constexpr size_t Jobs = 40, Count = 200;
    std::vector<std::vector<std::atomic<int>>> calls(Jobs);
    std::vector<std::vector<std::atomic<int>>> busy(Jobs);
    std::mutex mutex;
    std::condition_variable finished;
    size_t done = 0;
    for (size_t j = 0; j < Jobs; ++j) {
        calls[j] = std::vector<std::atomic<int>>(Count);
        busy[j] = std::vector<std::atomic<int>>(pool.Size());
        pool.Post([&, j] {
            pool.ForEach(Count, [&](size_t i, unsigned worker) {
                EXPECT_EQ(busy[j][worker]++, 0);
                ++calls[j][i];
                --busy[j][worker];
            });
            const std::lock_guard lock(mutex);
            ++done;
            finished.notify_all();
        });
    }
    std::unique_lock lock(mutex);
    finished.wait(lock, [&] { return done == Jobs; });
    for (size_t j = 0; j < Jobs; ++j)
        for (size_t i = 0; i < Count; ++i)
            EXPECT_EQ(calls[j][i], 1) << j << " " << i;
}

// A thread that waits for jobs runs the last posted that no thread has taken; with none, it says so.
TEST(WorkerPool, RunPostedRunsTheLastJobNotTakenHere)
{
    WorkerPool pool(2);
    ASSERT_EQ(pool.Size(), 2u) << "no thread could be started";
    std::mutex mutex;
    std::condition_variable changed;
    bool firstStarted = false, release = false;
    pool.Post([&] {  // keeps the pool's one thread
        std::unique_lock lock(mutex);
        firstStarted = true;
        changed.notify_all();
        changed.wait(lock, [&] { return release; });
    });
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return firstStarted; });
    }
    std::thread::id ranOn;
    pool.Post([&] { ranOn = std::this_thread::get_id(); });
    EXPECT_TRUE(pool.RunPosted());
    EXPECT_EQ(ranOn, std::this_thread::get_id());
    EXPECT_FALSE(pool.RunPosted());
    const std::lock_guard lock(mutex);
    release = true;
    changed.notify_all();
}

}  // namespace
