#pragma once

#include "os/Error.h"
#include "os/Files.h"
#include "os/Handle.h"
#include "store/Temporaries.h"
#include "zip/NewVersion.h"

#include <cstdint>
#include <functional>
#include <map>
#include <string>

// Raises the failure for the system's error `err`, where there is one.
using RaiseError = std::function<void(const os::Error& err)>;

// Flushes the archive open on `file` to the disk while it is read back from there and checked
// (FlushAndVerifyArchive, zip/ArchiveCheck.h); both are done before it returns. A failed flush is
// raised through `raise`, damage as the check names it, with `shown`. Returns each entry's size by name.
std::map<std::string, std::uint64_t> FlushAndCheck(const os::Handle& file, const std::string& shown, const RaiseError& raise);

// What a commit names in its failures, and what it does between the check and the rename.
struct CommitSteps {
    std::string shown;  // the archive, as the check's failures name it
    RaiseError raise;  // for a flush, a status or a rename that fails
    const char* checked = "";  // the test builds' pause once the new version is checked (os/Pause.h)
    std::function<void()> beforeRename;  // the last look before it takes the name, which may raise; none when empty
};

// What a commit put in the archive's place.
struct Committed {
    std::map<std::string, std::uint64_t> entries;  // each entry's size by name, as the check read them back
    os::FileId id;  // the file that took the name
};

// A new version of the archive `name` in `folder`: a temporary file of `kind` beside it, written in
// full (by libzip through zip/ArchiveFile.h, by a merge, or as a copy), which takes the archive's name
// only through Commit. Removed unless it took the name.
class PendingArchive final : public NewVersion {
public:
    PendingArchive(const os::Handle& folder, std::string name, TemporaryKind kind);
    ~PendingArchive() override;
    PendingArchive(const PendingArchive&) = delete;
    PendingArchive& operator=(const PendingArchive&) = delete;

    // The temporary file, made anew; a file made before goes.
    os::Error Create(std::uint32_t permissions) override;
    void Abandon() override;

    // The new version: open once it is made, not before.
    const os::Handle& File() const override { return file_; }

    // The one way a new version takes the archive's name. It is flushed to the disk while it is read
    // back and checked (FlushAndCheck); then come the pause `steps.checked` and `steps.beforeRename`;
    // then it is closed (a write the file system deferred may fail only there), renamed over the
    // archive, and the folder flushed, so that after a power cut the name holds the old version or the
    // new one, whole. Raises through `steps.raise`, or the check's failure: the archive is then as it
    // was, and the temporary file goes with this.
    Committed Commit(const CommitSteps& steps);

private:
    os::Error TakeName();

    const os::Handle& folder_;
    std::string name_;
    TemporaryKind kind_;
    std::string temporary_;
    os::Handle file_;
};
