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
// Only a few entries wait at any time, a few MiB of them however many cores there are, and the
// workers are no more than a fixed amount of memory holds: memory stays bounded whatever the size or
// number of the files and the number of cores. Every file is read from the one handle checked to be the file
// that was listed.
class ParallelDeflate : public EntryDataProvider {
public:
    // Files up to this size are compressed whole in memory; larger ones in pieces of the same size
    // joined into one deflate stream, which waits in an unnamed temporary file in `spoolFolder`.
    static constexpr uint64_t WholeFileLimit = 1u << 20;
    // Stored files up to this size are read whole by the workers; larger ones by the writer.
    static constexpr uint64_t StoredWholeLimit = 4u << 20;

    // Entry i is *files[i], deflated at `level` when `deflated[i]`, else stored; `progress` counts each
    // entry as the writer releases it. Up to `workers` work at once, fewer at the levels whose
    // compressor is large. Raises a Failure when the workers cannot be started.
    ParallelDeflate(const std::vector<const SourceFile*>& files, std::vector<bool> deflated, int level, std::string spoolFolder,
                    ProgressCounter progress = {}, unsigned workers = os::CpuCount());
    ~ParallelDeflate() override;
    ParallelDeflate(const ParallelDeflate&) = delete;
    ParallelDeflate& operator=(const ParallelDeflate&) = delete;

    const EntryData& Wait(size_t index) override;
    void Release(size_t index) override;

    // Why a file could not be read, once the writer has stumbled over it; "" before.
    std::string FirstFailure() const;
    // Why a large file's deflate data could not be written to its temporary file (a full disk); "" before.
    std::string WriteFailure() const;
    // The entries whose files were gone or replaced by something else when they were to be read.
    std::vector<size_t> Gone() const;

private:
    struct Pool;
    std::unique_ptr<Pool> pool_;
    ProgressCounter progress_;
};
