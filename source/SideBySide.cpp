#include "source/SideBySide.h"

#include "os/System.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

namespace {

// A thread for each 64 questions.
constexpr std::size_t QuestionsPerThread = 64;

}  // namespace

void ForEachSideBySide(std::size_t count, const std::function<void(std::size_t)>& each, std::size_t mostThreads)
{
    std::atomic<std::size_t> next = 0;
    std::mutex failing;
    std::size_t failedAt = count;
    std::exception_ptr failure;
    const auto work = [&] {
        for (std::size_t i; (i = next++) < count;) {
            try {
                each(i);
            } catch (...) {
                const std::lock_guard<std::mutex> hold(failing);
                if (i < failedAt) {
                    failedAt = i;
                    failure = std::current_exception();
                }
            }
        }
    };
    const std::size_t threads = std::min<std::size_t>({os::CpuCount(), mostThreads, count / QuestionsPerThread});
    {
        std::vector<std::jthread> helpers;  // joined on the way out of this block
        try {
            for (std::size_t k = 1; k < threads; ++k)
                helpers.emplace_back(work);
        } catch (const std::system_error&) {
            // No thread more: those started and this one share what is left.
        } catch (const std::bad_alloc&) {
        }
        work();
    }
    if (failure)
        std::rethrow_exception(failure);
}
