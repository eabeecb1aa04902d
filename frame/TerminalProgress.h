#pragma once

#include "source/Progress.h"

#include <chrono>
#include <functional>
#include <iosfwd>

// Progress of a run on a terminal, as 7-Zip's -bsp1 shows it: files and bytes done, with the rate,
// on one line rewritten in place. A run done within `delay` shows nothing; the line is renewed a few
// times a second at most.
class TerminalProgress {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    explicit TerminalProgress(std::ostream& out, Clock clock = std::chrono::steady_clock::now,
                              std::chrono::milliseconds delay = std::chrono::seconds(1));

    void Show(const ProgressCounts& counts);
    // Ends the line, when one was shown.
    void Finish();

private:
    std::ostream& out_;
    Clock clock_;
    std::chrono::steady_clock::time_point started_;
    std::chrono::steady_clock::time_point shown_ {};
    std::chrono::milliseconds delay_;
    bool showing_ = false;
};
