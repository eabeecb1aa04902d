#include "os/Pause.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <thread>

namespace os {

void PauseAt(const char* point)
{
    // NOLINTNEXTLINE(concurrency-mt-unsafe): the program sets neither variable, so reading is safe
    const char* step = std::getenv("ORVANDEL_PAUSE_STEP");
    const char* folder = std::getenv("ORVANDEL_PAUSE_DIR");  // NOLINT(concurrency-mt-unsafe): as above
    if (!step || !folder || std::string(step) != point)
        return;
    static std::atomic<long> arrivals = 0;
    const char* count = std::getenv("ORVANDEL_PAUSE_COUNT");  // NOLINT(concurrency-mt-unsafe): as above
    if (count && ++arrivals != std::strtol(count, nullptr, 10))
        return;
    const std::filesystem::path dir(folder);
    std::ofstream(dir / "paused") << point;
    std::error_code ignored;
    while (!std::filesystem::exists(dir / "resume", ignored))
        std::this_thread::sleep_for(std::chrono::milliseconds(10));  // a file polled: Wine has no FIFO
}

}  // namespace os
