#include "run/Restore.h"

#include "deflate/Checksum.h"
#include "os/Error.h"
#include "os/Files.h"
#include "os/Handle.h"
#include "os/Paths.h"
#include "os/Pause.h"
#include "store/LockFile.h"
#include "store/Temporaries.h"
#include "trust/TrustRules.h"
#include "zip/ArchiveWalk.h"
#include "zip/KeepEntries.h"
#include "zip/ZipRecords.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <utility>
#include <zip.h>

namespace {

constexpr size_t ReadPiece = 1u << 20;
constexpr char RestoreLockName[] = ".orvandel-restore.lock";

// The temporary file's name, removed on every way out: the file keeps the name it was given.
struct Temporary {
    // A reference, so the folder handle must outlive this object.
    const os::Handle& folder;
    std::string name;
    ~Temporary()
    {
        // An empty name means there is nothing to delete: either no temporary file was made, or
        // GiveName renamed it and cleared the name.
        if (!name.empty())
            (void)os::DeleteAt(folder, name);
    }
};

// Copies the entry's bytes to `file`; "" once they match the entry's size and CRC, or why not.
std::string CopyChecked(zip_t* archive, zip_uint64_t index, const FoundEntry& hit, const os::Handle& file)
{
    std::uint32_t crc = 0;
    std::string why = DecodeEntry(archive, index, hit.size, [&](const char* data, size_t n) {
        crc = Crc32(crc, data, n);
        const os::Error err = os::Write(file, data, n);
        return !err ? std::string() : "cannot write it: " + err.Text();
    });
    if (!why.empty())
        return why;
    return crc == hit.crc ? "" : "its bytes do not match its CRC";
}

// The folder a restore writes into, and the files in it by the name each holds a file of (its own
// less a " (n)"): listed once at the start, kept as the restore adds to them. A file's CRC is read
// only when an entry of its name and size comes, and once.
class RestoreFolder {
public:
    RestoreFolder(const std::string& target, const std::string& failure)
        : shown_(target), folder_(OpenRestoreFolder(target, failure)), lock_(folder_, RestoreLockName, failure)
    {
        os::PauseAt("restore-folder");
        RemoveStaleTemporaries(folder_, "", TemporaryKind::Restore);
        std::vector<std::string> names;
        (void)os::List(folder_, names);  // what cannot be listed is found when a name is given
        for (const std::string& name : names) {
            taken_.insert(name);
            os::FileInfo info;
            if (!os::InfoAt(folder_, name, info) && info.IsRegular())
                groups_[FileNameOf(name)].unread[info.size].push_back(name);
        }
    }

    // Restores the hit, or finds it there already; "" and the name it stands under in `given`, or why not.
    std::string Restore(const FoundEntry& hit, zip_t* archive, zip_uint64_t index, std::string& given, bool& there)
    {
        const std::string leaf = LeafOf(hit.layers.back());
        if (leaf.empty() || leaf == "." || leaf == "..")
            return "its name is no file name";
        const std::string name = os::FileNameOfEntry(leaf);
        there = FindHolder(name, hit, archive, index, given);
        return there ? "" : Write(name, hit, archive, index, given);
    }

    std::string Shown(const std::string& name) const { return os::InFolder(shown_, name); }

private:
    // The files that hold a file of one name: by size and CRC once read, by size until then.
    struct Group {
        std::multimap<std::pair<std::uint64_t, std::uint32_t>, std::string> read;
        std::map<std::uint64_t, std::vector<std::string>> unread;
    };

    // The file of the entry's name, or of a variant of it, that holds its bytes already.
    bool FindHolder(const std::string& name, const FoundEntry& hit, zip_t* archive, zip_uint64_t index, std::string& given)
    {
        const auto found = groups_.find(FileNameOf(name));
        if (found == groups_.end())
            return false;
        Group& group = found->second;
        if (const auto unread = group.unread.find(hit.size); unread != group.unread.end()) {
            for (const std::string& candidate : unread->second)
                if (const auto crc = CrcOf(candidate))
                    group.read.emplace(std::pair(hit.size, *crc), candidate);
            group.unread.erase(unread);
        }
        const auto [first, last] = group.read.equal_range({hit.size, hit.crc});
        for (auto candidate = first; candidate != last; ++candidate) {
            os::Handle file;
            os::FileInfo info;
            if (!os::OpenAt(folder_, candidate->second, file) && !os::InfoOf(file, info) && info.IsRegular() &&
                info.size == hit.size && EntryHoldsFile(archive, index, hit.size, file)) {
                given = candidate->second;
                return true;
            }
        }
        return false;
    }

    // The CRC of the regular file `name`; none when it cannot be read.
    std::optional<std::uint32_t> CrcOf(const std::string& name) const
    {
        os::Handle file;
        if (os::OpenAt(folder_, name, file))
            return std::nullopt;
        std::vector<char> piece(ReadPiece);
        std::uint32_t crc = 0;
        for (std::uint64_t at = 0;; at += piece.size()) {
            std::size_t got = 0;
            if (os::ReadAt(file, piece.data(), piece.size(), at, got))
                return std::nullopt;
            crc = Crc32(crc, piece.data(), got);
            if (got < piece.size())
                return crc;
        }
    }

    std::string Write(const std::string& name, const FoundEntry& hit, zip_t* archive, zip_uint64_t index, std::string& given)
    {
        Temporary temporary {folder_, ""};
        os::Handle file;
        if (const os::Error err = CreateTemporary(folder_, name, TemporaryKind::Restore, hit.permissions, temporary.name, file))
            return "cannot make a temporary file: " + err.Text();
        os::PauseAt("restore-temporary");
        if (std::string why = CopyChecked(archive, index, hit, file); !why.empty())
            return why;
        if (os::Error err = os::SetModified(file, {hit.modified, 0}); err || (err = os::Sync(file)))
            return "cannot write it: " + err.Text();
        os::PauseAt("restore-written");
        std::string why = NameFree(file, temporary, name, given);
        if (why.empty()) {
            groups_[FileNameOf(given)].read.emplace(std::pair(hit.size, hit.crc), given);
            os::PauseAt("restore-named");
        }
        return why;
    }

    // Gives the checked file the name `name`, only where nothing stands: a second link made through
    // its handle; where the file system has no links, the temporary file renamed, which then has no
    // other name.
    os::Error GiveName(const os::Handle& file, Temporary& temporary, const std::string& name)
    {
        if (links_) {
            // A file system that keeps one name a file (FAT, some network shares) makes no link.
            const os::Error err = os::LinkAt(file, folder_, name);
            if (!err.Is(os::Condition::NoHardLinks))
                return err;
            links_ = false;
        }
        const os::Error err = os::RenameNewAt(folder_, temporary.name, name);
        if (!err)
            temporary.name.clear();
        return err;
    }

    // Gives `file` the first free name of `name`, `name (2)`, ...: the names the folder holds are
    // known, so each name costs a try only when another process made it since.
    std::string NameFree(const os::Handle& file, Temporary& temporary, const std::string& name, std::string& given)
    {
        int& n = nextNumber_[name];
        for (n = std::max(n, 1);; ++n) {
            const std::string candidate = n == 1 ? name : NumberedName(name, n);
            if (taken_.contains(candidate))
                continue;
            const os::Error err = GiveName(file, temporary, candidate);
            if (err.Is(os::Condition::Exists)) {
                taken_.insert(candidate);
                continue;
            }
            if (err)
                return "cannot name it " + candidate + ": " + err.Text();
            taken_.insert(candidate);
            given = candidate;
            return links_ || IsTheFile(file, candidate) ? ""
                                                        : "another file took its temporary name: " + candidate + " is not it";
        }
    }

    // Whether `name` is the very file open on `file`: a renamed name may have been swapped.
    bool IsTheFile(const os::Handle& file, const std::string& name) const
    {
        os::FileInfo opened, named;
        return !os::InfoOf(file, opened) && !os::InfoAt(folder_, name, named) && opened.id == named.id;
    }

    std::string shown_;
    os::Handle folder_;
    // One restore into a folder at a time: held from before the stale temporaries are removed to the
    // end, and removed then, as the store's is.
    FolderLock lock_;
    bool links_ = true;
    std::set<std::string> taken_;
    std::map<std::string, Group> groups_;
    std::map<std::string, int> nextNumber_;
};

}  // namespace

int RestoreEntries(const FindQuery& query, const std::vector<std::string>& paths, const std::string& target,
                   const std::function<bool(const FoundEntry&)>& wanted, const RestoreReport& report, const WalkLimits& limits)
{
    RestoreFolder folder(target, "Will not restore into " + target);
    int restored = 0;
    bool failed = false;
    FindVisitor visitor;
    visitor.hit = [&](const FoundEntry& hit, zip_t* archive, zip_uint64_t index) {
        if (wanted && !wanted(hit))
            return;
        std::string given;
        bool there = false;
        if (const std::string failure = folder.Restore(hit, archive, index, given, there); !failure.empty()) {
            failed = true;
            return report("cannot restore " + LayerPath(hit.layers) + ": " + failure, true);
        }
        ++restored;
        report((there ? "restored already " : "restored ") + LayerPath(hit.layers) + " -> " + ShownName(folder.Shown(given)),
               false);
    };
    visitor.damaged = [&](const std::vector<std::string>& layers, const std::string& reason) {
        report("cannot read " + LayerPath(layers) + ": " + reason, true);
    };
    const FindOutcome outcome = FindEntries(query, paths, visitor, limits);
    if (!outcome.stopped.empty())
        report(StoppedLine(outcome.stopped), true);
    return outcome.sound && !failed ? restored : -1;
}

int RunRestore(const std::string& pattern, const std::string& target, const std::vector<std::string>& paths, std::ostream& out,
               std::ostream& errors)
{
    const int restored = RestoreEntries(MakeQuery(pattern), paths, target, nullptr, [&](const std::string& line, bool failure) {
        if (!failure)
            return void(out << line << '\n');
        // Flushed first, so that on a shared terminal the failure appears after the lines that
        // went before it.
        out.flush();
        errors << line << std::endl;
    });
    out.flush();
    // Both 0, nothing found, and -1, something failed, become exit code 1.
    return restored > 0 ? 0 : 1;
}
