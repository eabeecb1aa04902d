#include "source/Progress.h"

#include <utility>

ProgressCounter::ProgressCounter(ProgressSink sink, uint64_t files, uint64_t bytes)
    : sink_(std::move(sink)), counts_ {0, 0, files, bytes}
{
    if (sink_)
        sink_(counts_);
}

void ProgressCounter::FileWritten(uint64_t bytes)
{
    ++counts_.files;
    counts_.bytes += bytes;
    if (sink_)
        sink_(counts_);
}
