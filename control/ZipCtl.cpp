#include "control/ZipCtl.h"

#include "os/Handle.h"

#include <algorithm>
#include <utility>

std::unique_ptr<TZipCtl> CreateZipCtl()
{
    return std::make_unique<TZipCtl>();
}

void TZipCtl::Report(MajorStatus status) const
{
    if (OnMajorStatus)
        OnMajorStatus(status);
}

std::optional<TZipCtl::Added> TZipCtl::Add(WorkingArchive& working, std::vector<SourceFile> files)
{
    // A quiet day: nothing to archive, and no archive is written. An empty leftover (a crash during
    // a first write) holds nothing and goes.
    if (files.empty() && (!working.existing.IsOpen() || RemoveIfEmpty(working)))
        return std::nullopt;
    // A leftover is checked like a new archive before it is stored, new files or not.
    WrittenArchive archive = files.empty() ? CheckWorkingArchive(working)
                                           : WriteArchive(working, files, std::clamp(CompressionFactor, 0, 9), OnProgress);
    Report(MajorStatus::ArchiveWritten);
    Report(MajorStatus::ArchiveChecked);
    return Added {std::move(archive), std::move(files)};
}

Deletion TZipCtl::DeleteOriginals(const Added& added)
{
    Deletion deletion = DeleteArchivedOriginals(added.files, added.archive.entries);
    Report(MajorStatus::OriginalsDeleted);
    return deletion;
}
