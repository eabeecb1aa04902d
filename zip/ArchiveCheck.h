#pragma once

#include "os/Handle.h"
#include "zip/WalkBudget.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

// Reads the archive open on `file` back from the disk as every common reader would: each local header
// against its central record, entries that overlap or leave bytes between them, the end records, an
// end record hidden in the comment; then every entry, on every core, decoded to exactly its size and
// CRC, libzip's view of each compared with the records; then a second, independent reader lists the
// entries and must find the same. Puts each entry's size by name in `sizes`. Returns "" or the
// failure, naming the archive `shown`, or the damaged entry, and the reason. An entry it cannot
// decode (a method it lacks, encryption) fails it too: nothing it has not read is trusted.
std::string CheckArchive(const os::Handle& file, const std::string& shown, std::map<std::string, uint64_t>& sizes);

enum class Verdict { Ok, Damaged, CannotCheck, NotZip, Unreadable, Stopped };

struct ArchiveVerdict {
    Verdict verdict;
    std::string reason;  // what and where for damage, why for an archive that cannot be checked
    std::string extraBytes;  // "" or the bytes that are no part of the archive (a prefix, bytes after its end)
};

// CheckArchive as an operator's check of archives kept for years: an entry that cannot be decoded
// (its method, encryption) makes the archive one that cannot be checked, not a damaged one; a prefix
// or bytes after the end are named, not damage; the second reader decodes every entry as well; and an
// archive inside it (*.zip) is checked in turn, as the walk reads it (zip/ArchiveWalk.h), and must be
// sound for it to be. One that libzip will not open is damaged unless the second reader reads every
// entry of it whole and alike: then it cannot be checked. The walk's limits spend from `budget`: an
// archive nested deeper than they go, or a check that they end, is Stopped.
ArchiveVerdict VerifyArchive(const os::Handle& file, const std::string& shown, WalkBudget& budget);

// VerifyArchive of one archive after another, side by side on up to `cores` threads: each layer of
// an archive is judged on them while the walk goes on to the next, and to the archives after it. The
// verdicts are those the archives would have one after another, and are handed on in that order:
// where a layer's damage would have ended the walk earlier, what the walk spent past it is given
// back to `budget`, and before a spend would end the walk, every check still out is waited for. What
// the layers still being judged hold (memory, entries, central directory) keeps within the walk's
// limits of what is held at once.
class ArchiveChecks {
public:
    // `beforeJudging`, the tests' seam, is called with a layer's path as shown before it is judged,
    // on the thread that judges it.
    using Judging = std::function<void(const std::string& shown)>;
    ArchiveChecks(WalkBudget& budget, unsigned cores, Judging beforeJudging = {});
    ~ArchiveChecks();
    ArchiveChecks(const ArchiveChecks&) = delete;
    ArchiveChecks& operator=(const ArchiveChecks&) = delete;

    using Done = std::function<void(const ArchiveVerdict&)>;
    // Checks the archive open on `file`, shown as `shown`: `done` gets its verdict, on this thread,
    // from this call, a later one, a spend of the budget or Finish.
    void Check(std::shared_ptr<const os::Handle> file, const std::string& shown, Done done);
    // Waits for every check still out, and hands on their verdicts.
    void Finish();

    class Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// "" unless the records of the archive open on `file` are ones readers could read differently (an end
// record in the comment, local headers that disagree with their central records, entries that
// overlap) or it has bytes after its end: then the failure, naming `shown`. Adding to such an archive
// would keep what one reader sees and drop what another does.
std::string ReadDifferently(const os::Handle& file, const std::string& shown);

// CheckArchive while `flush` puts the archive on disk beside the readers: both are done before it
// returns, so the disk and the cores work at once. A failure of the flush is raised first, then the
// damage found. Returns each entry's size by name.
std::map<std::string, uint64_t> FlushAndVerifyArchive(const std::function<void()>& flush, const os::Handle& file,
                                                      const std::string& shown);
