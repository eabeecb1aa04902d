#pragma once

#include <cstdint>
#include <functional>

// How far the writing of an archive has come, for a display of progress.
struct ProgressCounts {
    uint64_t files = 0;
    uint64_t bytes = 0;
    uint64_t totalFiles = 0;
    uint64_t totalBytes = 0;
};

// Who watches a run's progress (a terminal); an empty one when nobody does.
using ProgressSink = std::function<void(const ProgressCounts&)>;

// Counts the files of one archive as they are written and tells the sink. The reports come from the
// thread that writes the archive.
class ProgressCounter {
public:
    ProgressCounter() = default;
    // An archive of `files` files of `bytes` bytes in all is about to be written.
    ProgressCounter(ProgressSink sink, uint64_t files, uint64_t bytes);

    // One more file of `bytes` bytes is in the archive.
    void FileWritten(uint64_t bytes);

private:
    ProgressSink sink_;
    ProgressCounts counts_;
};
