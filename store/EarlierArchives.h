#pragma once

#include "os/Error.h"
#include "os/Files.h"
#include "os/Handle.h"
#include "source/SourceFiles.h"
#include "zip/ArchiveFile.h"

#include <map>
#include <optional>
#include <string>
#include <vector>
#include <zip.h>

// The archives a job stored before tonight's in its destination folder, newest first: a journal kept
// from deletion (a reader held it open) and unchanged since may be held by one of them already, byte
// for byte, and is then not stored night after night. Each is opened only when a journal of a name it
// may hold asks, its central directory read once; a journal is compared only with archives written
// since it last changed, and only with entries of its name and size, byte for byte.
class EarlierArchives {
public:
    // `names`: the job's earlier targets in `folder`, newest first.
    EarlierArchives(const os::Handle& folder, const std::vector<std::string>& names);

    // The name of the newest of them that holds exactly the bytes of `file`, under its entry name or a
    // variant of it ("till (2).log"); none when none does, or `file` cannot be read.
    std::optional<std::string> HolderOf(const SourceFile& file);

    // Puts the archive `name` and its name in the folder on the disk, before an original it holds is
    // deleted.
    os::Error Flush(const std::string& name) const;

private:
    struct Earlier {
        std::string name;
        bool looked = false;
        os::Handle file;  // open when it is an archive of the run's own
        os::FileInfo info;
        bool read = false;
        Archive archive {nullptr, zip_discard};
        std::multimap<std::string, zip_uint64_t> byFileName;  // the entries by the name they hold a file of
    };
    bool Look(Earlier& earlier) const;
    zip_t* Read(Earlier& earlier) const;

    const os::Handle& folder_;
    std::vector<Earlier> archives_;
};
