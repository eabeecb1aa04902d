#pragma once

#include "source/Progress.h"
#include "source/SourceFiles.h"
#include "store/Destination.h"
#include "store/WorkingArchive.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// The Zip control: the component that compresses a job's files into its working archive and checks
// it (the action Add), stores that archive at its destination (Store), and, once the archive holding
// them is stored for good, deletes the originals that went in (DeleteOriginals). The start window
// owns one, `Zip1`, as the program was first designed around a Zip component; the leading T marks a
// class, as in the form designer of that design. The run drives it through these actions alone,
// hands it typed values and handles, and it reports what it did, each stage as it is reached.
class TZipCtl {
public:
    // The stages of the actions, each reported when it is reached: the working archive written (or
    // found standing, a leftover), read back and checked under its name, stored, and the originals of
    // one archive deleted.
    enum class MajorStatus { ArchiveWritten, ArchiveChecked, ArchiveStored, OriginalsDeleted };
    std::function<void(MajorStatus)> OnMajorStatus;
    // Who watches the compression; nobody by default.
    ProgressSink OnProgress;

    // 0 stores; 1 to 9 deflate, 9 the smallest.
    int CompressionFactor = 5;

    // What Add wrote: the working archive as checked, open, and the files that are in it, each under
    // its entry's name (a file whose bytes an entry held already among them).
    struct Added {
        WrittenArchive archive;
        std::vector<SourceFile> files;
    };

    // Adds `files` to the working archive (made anew, or the leftover added to) and checks it; a
    // file swapped or gone by its turn is left out. With no file to add, a leftover is checked as it
    // stands, and without one nothing is written: no archive. Raises a Failure naming file or archive.
    std::optional<Added> Add(WorkingArchive& working, std::vector<SourceFile> files);

    // Stores the archive Add wrote at `destination`, through the very handle it was checked on
    // (store/StoreArchive.h). Raises a Failure naming the target.
    void Store(const Added& added, const Destination& destination);

    // Deletes the files that went into `added` whole and are still as they were read; reports each
    // file deleted or kept.
    Deletion DeleteOriginals(const Added& added);

    // Deletes `files`, which the earlier archive `heldBy` (as the run names it), on the disk, holds
    // whole under their names already, each while it is still as it was read.
    Deletion DeleteOriginals(const std::vector<SourceFile>& files, const std::string& heldBy);

private:
    void Report(MajorStatus status) const;
};

// Creates the control that the start window owns; tests put a stand-in in its place.
using ZipCtlFactory = std::function<std::unique_ptr<TZipCtl>()>;
std::unique_ptr<TZipCtl> CreateZipCtl();
