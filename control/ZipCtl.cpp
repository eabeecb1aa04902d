#include "control/ZipCtl.h"

#include "os/Files.h"
#include "os/Handle.h"
#include "store/StoreArchive.h"

#include <algorithm>
#include <cstdint>
#include <map>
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
    const auto written = [this] { Report(MajorStatus::ArchiveWritten); };
    WrittenArchive archive;
    if (files.empty()) {
        written();  // a leftover stands written; it is checked like a new archive before it is stored
        archive = CheckWorkingArchive(working);
    } else {
        archive = WriteArchive(working, files, std::clamp(CompressionFactor, 0, 9), OnProgress, written);
    }
    Report(MajorStatus::ArchiveChecked);
    return Added {std::move(archive), std::move(files)};
}

void TZipCtl::Store(const Added& added, const Destination& destination)
{
    StoreArchive(added.archive.file, destination);
    Report(MajorStatus::ArchiveStored);
}

Deletion TZipCtl::DeleteOriginals(const Added& added)
{
    Deletion deletion = DeleteArchivedOriginals(added.files, added.archive.entries);
    Report(MajorStatus::OriginalsDeleted);
    return deletion;
}

Deletion TZipCtl::DeleteOriginals(const std::vector<SourceFile>& files, const std::string& heldBy)
{
    std::map<std::string, uint64_t> sizes;
    for (const SourceFile& file : files)
        sizes[file.name] = file.info.size;
    Deletion deletion = DeleteArchivedOriginals(files, sizes, heldBy);
    Report(MajorStatus::OriginalsDeleted);
    return deletion;
}
