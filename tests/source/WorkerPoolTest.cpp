#include "source/WorkerPool.h"

#include <atomic>
#include <cstddef>
#include <gtest/gtest.h>
#include <stdexcept>
#include <string>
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

}  // namespace
