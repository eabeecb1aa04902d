#pragma once

#include "deflate/EntryData.h"
#include "os/System.h"
#include "source/Progress.h"
#include "source/SourceFiles.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Makes the entries' data on every core ahead of the archive writer, which takes them in order.
// Only a few entries wait at any time: memory stays bounded by the number of workers, whatever the
// size or number of the files. Every file is read from the one handle checked to be the file
// that was listed.
class ParallelDeflate : public EntryDataProvider {
public:
    // Files up to this size are compressed whole in memory; larger ones in pieces joined into one
    // deflate stream, which waits in an unnamed temporary file in `spoolFolder`.
    static constexpr uint64_t WholeFileLimit = 4u << 20;

    // Entry i is files[i], deflated at `level` when `deflated[i]`, else stored; `progress` counts each
    // entry as the writer releases it. Raises a Failure when the workers cannot be started.
    ParallelDeflate(const std::vector<SourceFile>& files, std::vector<bool> deflated, int level, std::string spoolFolder,
                    ProgressCounter progress = {}, unsigned workers = os::CpuCount());
    ~ParallelDeflate() override;
    ParallelDeflate(const ParallelDeflate&) = delete;
    ParallelDeflate& operator=(const ParallelDeflate&) = delete;

    const EntryData& Wait(size_t index) override;
    void Release(size_t index) override;

    // Why a file could not be read, once the writer has stumbled over it; "" before.
    std::string FirstFailure() const;
    // The entries whose files were gone or replaced by something else when they were to be read.
    std::vector<size_t> Gone() const;

private:
    struct Pool;
    std::unique_ptr<Pool> pool_;
    ProgressCounter progress_;
};
