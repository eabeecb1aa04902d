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

using ProgressSink = std::function<void(const ProgressCounts&)>;

// Where every archive written reports how far it has come; none by default. Set before a run
// starts; the reports come from the thread that writes the archive.
void SetProgressSink(ProgressSink sink);

// An archive of `files` files of `bytes` bytes in all is about to be written.
void ReportArchiveStart(uint64_t files, uint64_t bytes);

// One more file of `bytes` bytes is in the archive.
void ReportFileWritten(uint64_t bytes);
