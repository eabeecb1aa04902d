#pragma once

#include "os/Error.h"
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
    std::string name;  // the entry name: EntryNameOf(fileName), or a free variant (see WriteArchive)
    os::FileInfo info;  // as it was listed

    std::string Path() const { return folder->path + fileName; }  // for messages
};

// The name a file's entry is given: its name as a Zip entry spells it (os::EntryName), spelled so
// that every reader reads it alike. A backslash, an ordinary character in a POSIX name, is a folder
// separator to many readers (libarchive and bsdtar, unzip on Windows, Windows' own): each becomes an
// underscore, "till\4.log" an entry "till_4.log"; where that name is taken, the rule for names that
// clash gives a free one ("till_4 (2).log").
std::string EntryNameOf(const std::string& fileName);

// What is never archived: the working archive, its temporary files and lock in the working folder,
// the archives the job itself stores in its destination folder, and the files named to leave out
// (the script).
class Exclusions {
public:
    Exclusions(const std::string& archive, const std::vector<std::string>& excluded);
    // The job's own archives: the names `isOwnName` takes, in the folder open on `destination`.
    void LeaveOutOwnArchives(const os::Handle& destination, std::function<bool(const std::string&)> isOwnName);

    // Where a listed folder stands to the job: asked once a folder.
    struct Standing {
        bool workingFolder = false;
        bool destination = false;
    };
    Standing StandingOf(const SourceFolder& folder) const;
    bool Excludes(const std::string& name, const os::FileInfo& info, Standing standing) const;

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
    os::Handle handle;  // open when there is no `err` and the file is still the one listed
    os::Error err;  // why it could not be opened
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
// file stays, with the reason, and a warning names it. `heldBy`, where set, names an earlier archive
// that holds them already, which the reasons tell of.
Deletion DeleteArchivedOriginals(const std::vector<SourceFile>& files, const std::map<std::string, uint64_t>& entrySizes,
                                 const std::string& heldBy = "");
