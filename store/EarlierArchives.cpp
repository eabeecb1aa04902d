#include "store/EarlierArchives.h"

#include "zip/ArchiveWalk.h"
#include "zip/KeepEntries.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

EarlierArchives::EarlierArchives(const os::Handle& folder, const std::vector<std::string>& names) : folder_(folder)
{
    archives_.resize(names.size());
    for (std::size_t i = 0; i < names.size(); ++i)
        archives_[i].name = names[i];
}

bool EarlierArchives::Look(Earlier& earlier) const
{
    if (!earlier.looked) {
        earlier.looked = true;
        // Only an archive of the run's own is trusted to hold a journal: anything else holds none.
        if (os::OpenAt(folder_, earlier.name, earlier.file) || os::InfoOf(earlier.file, earlier.info) ||
            !earlier.info.IsRegular() || !os::OwnedByRunner(earlier.info))
            (void)earlier.file.Close();  // only read from
    }
    return earlier.file.IsOpen();
}

zip_t* EarlierArchives::Read(Earlier& earlier) const
{
    if (earlier.read)
        return earlier.archive.get();
    earlier.read = true;
    std::string reason;
    earlier.archive = ReadArchive(earlier.file, reason);
    zip_t* archive = earlier.archive.get();
    const zip_int64_t count = archive ? zip_get_num_entries(archive, 0) : 0;
    for (zip_int64_t i = 0; i < count; ++i)
        if (const char* name = zip_get_name(archive, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW))
            earlier.byFileName.emplace(FileNameOf(name), static_cast<zip_uint64_t>(i));
    return archive;
}

namespace {

// Whether an entry of the earlier archive of the file's name, or a variant of it, holds exactly its bytes.
bool HoldsFile(zip_t* archive, const std::multimap<std::string, zip_uint64_t>& byFileName, const SourceFile& file)
{
    std::optional<ListedFile> listed;
    const auto [first, last] = byFileName.equal_range(FileNameOf(file.name));
    for (auto it = first; it != last; ++it) {
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(archive, it->second, ZIP_FL_ENC_RAW, &st) != 0 || !(st.valid & ZIP_STAT_SIZE) ||
            st.size != file.info.size)
            continue;
        if (!listed)
            listed = OpenListed(file);
        if (!listed->handle.IsOpen())
            return false;
        if (EntryHoldsFile(archive, it->second, file.info.size, listed->handle))
            return true;
    }
    return false;
}

}  // namespace

std::optional<std::string> EarlierArchives::HolderOf(const SourceFile& file)
{
    for (Earlier& earlier : archives_) {
        // An archive written before the file last changed cannot hold what it holds now.
        if (!Look(earlier) || earlier.info.modified.seconds < file.info.modified.seconds)
            continue;
        if (zip_t* archive = Read(earlier); archive && HoldsFile(archive, earlier.byFileName, file))
            return earlier.name;
    }
    return std::nullopt;
}

os::Error EarlierArchives::Flush(const std::string& name) const
{
    for (const Earlier& earlier : archives_)
        if (earlier.name == name && earlier.file.IsOpen())
            if (const os::Error err = os::Sync(earlier.file))
                return err;
    return os::Sync(folder_);
}
