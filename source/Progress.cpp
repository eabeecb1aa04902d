#include "source/Progress.h"

#include <utility>

namespace {

struct Progress {
    ProgressSink sink;
    ProgressCounts counts;
};

Progress& Current()
{
    static Progress progress;
    return progress;
}

}  // namespace

void SetProgressSink(ProgressSink sink)
{
    Current() = {std::move(sink), {}};
}

void ReportArchiveStart(uint64_t files, uint64_t bytes)
{
    Progress& progress = Current();
    progress.counts = {0, 0, files, bytes};
    if (progress.sink)
        progress.sink(progress.counts);
}

void ReportFileWritten(uint64_t bytes)
{
    Progress& progress = Current();
    ++progress.counts.files;
    progress.counts.bytes += bytes;
    if (progress.sink)
        progress.sink(progress.counts);
}
