#pragma once

#include "os/Files.h"
#include "os/Handle.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// A folder whose files are archived. It is opened once; its files are listed, opened, checked and
// deleted through that one handle, so nothing in it is followed and a folder swapped for a
// link during the run changes nothing.
struct SourceFolder {
    std::string path;  // as the item list names it, "" for the current folder
    os::Handle handle;
};

// A file picked for the archive.
struct SourceFile {
    std::shared_ptr<const SourceFolder> folder;
    std::string fileName;  // its name in the folder
    std::string name;  // the entry name: fileName, or a free variant (see WriteArchive)
    os::FileInfo info;  // as it was listed

    std::string Path() const { return folder->path + fileName; }  // for messages
};

// What is never archived: the working archive, its temporary files and lock in the working folder,
// the archives the job itself stores in its destination folder, and the files named to leave out
// (the script).
class Exclusions {
public:
    Exclusions(const std::string& archive, const std::vector<std::string>& excluded);
    // The job's own archives: the names `isOwnName` takes, in the folder open on `destination`.
    void LeaveOutOwnArchives(const os::Handle& destination, std::function<bool(const std::string&)> isOwnName);

    // Where a listed folder stands to the job: asked once a folder.
    struct Place {
        bool workingFolder = false;
        bool destination = false;
    };
    Place PlaceOf(const SourceFolder& folder) const;
    bool Excludes(const std::string& name, const os::FileInfo& info, Place place) const;

private:
    std::string archiveName_;
    os::FileId workingFolder_;
    std::vector<os::FileId> files_;
    std::optional<os::FileId> destination_;
    std::function<bool(const std::string&)> isOwnName_;
};

// The regular, non-hidden files directly in the items' folders that match their patterns, one
// per entry name (a later item wins), in name order. Raises a Failure naming a folder that cannot
// be read, or that root may not trust.
std::vector<SourceFile> CollectFiles(const std::vector<std::string>& items, const Exclusions& exclusions);

// A listed file opened for reading, without following a link and without waiting on it.
struct ListedFile {
    os::Handle handle;  // open when `err` is 0 and the file is still the one listed
    int err = 0;  // why it could not be opened
    bool gone = false;  // nothing, or no longer the regular file that was listed, stands at its name
    os::FileInfo now;  // what it is now
};
ListedFile OpenListed(const SourceFile& file);

// What the deletion of the originals did: each file deleted, and each kept with why.
struct Deletion {
    struct Kept {
        std::string path;
        std::string why;
        bool failed = false;  // a deletion the system refused: the run reports it
    };
    std::vector<std::string> deleted;
    std::vector<Kept> kept;
};

// Deletes the originals that went into the checked archive whole (`entrySizes`: entry name ->
// size) and are still, in the folder that was listed, the very file as it was read. Every other
// file stays, with the reason.
Deletion DeleteArchivedOriginals(const std::vector<SourceFile>& files, const std::map<std::string, uint64_t>& entrySizes);
