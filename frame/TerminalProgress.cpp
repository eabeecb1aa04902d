#include "frame/TerminalProgress.h"

#include <cstdio>
#include <ostream>
#include <utility>

namespace {

constexpr std::chrono::milliseconds Renewal {250};

std::string Megabytes(double bytes)
{
    char text[32];
    (void)std::snprintf(text, sizeof text, "%.1f MB", bytes / 1e6);  // always fits
    return text;
}

}  // namespace

TerminalProgress::TerminalProgress(std::ostream& out, Clock clock, std::chrono::milliseconds delay)
    : out_(out), clock_(std::move(clock)), started_(clock_()), delay_(delay)
{
}

void TerminalProgress::Show(const ProgressCounts& counts)
{
    const auto now = clock_();
    const bool last = counts.files == counts.totalFiles;
    if (now - started_ < delay_ || (showing_ && now - shown_ < Renewal && !last))
        return;
    const double seconds = std::chrono::duration<double>(now - started_).count();
    out_ << "\rArchiving: " << counts.files << " of " << counts.totalFiles << " files, "
         << Megabytes(static_cast<double>(counts.bytes)) << " of " << Megabytes(static_cast<double>(counts.totalBytes)) << ", "
         << Megabytes(static_cast<double>(counts.bytes) / seconds) << "/s\x1b[K" << std::flush;
    showing_ = true;
    shown_ = now;
}

void TerminalProgress::Finish()
{
    if (showing_)
        out_ << '\n' << std::flush;
    showing_ = false;
}
