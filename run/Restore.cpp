/*
 * Copies entries found in zip archives out into a folder as files, leaving what already stands
 * there alone. RunRestore builds the query and splits the report over two streams; RestoreEntries
 * opens the folder once and gives FindEntries a visitor that passes the accepted hits to
 * RestoreEntry. There the bytes go to a temporary file, are compared with the entry's size and
 * CRC, and get a final name last. Failures travel as text, with "" for success, so one bad entry
 * does not stop the others.
 */
#include "run/Restore.h"

#include "deflate/Checksum.h"
#include "os/Files.h"
#include "os/Paths.h"
#include "os/System.h"
#include "zip/KeepEntries.h"
#include "zip/Temporaries.h"

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <ostream>

namespace {

constexpr size_t ReadPiece = 1u << 20;
// Bounds the search for a free name: the last one tried carries the number 10000.
constexpr int NamesTried = 10000;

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

std::string FileNameOfEntry(const std::string& entry)
{
    // Cuts at either kind of slash, whichever comes last: "a/b\c.txt" gives "c.txt", and "docs/"
    // gives "", which RestoreEntry refuses.
    const size_t slash = entry.find_last_of("/\\");
    return slash == std::string::npos ? entry : entry.substr(slash + 1);
}

// Copies the entry's bytes to `file`; "" once they match the entry's size and CRC, or why not.
std::string CopyChecked(zip_t* archive, zip_uint64_t index, const FoundEntry& hit, const os::Handle& file)
{
    zip_file_t* entry = zip_fopen_index(archive, index, 0);
    if (!entry)
        return zip_error_strerror(zip_get_error(archive));
    std::vector<char> piece(ReadPiece);
    std::uint32_t crc = 0;
    std::uint64_t size = 0;
    std::string why;
    zip_int64_t got = 0;
    // The loop ends on 0 at the end of the entry, on a negative count when reading fails, or on a
    // failed write, which leaves `got` positive and `why` set.
    while (why.empty() && (got = zip_fread(entry, piece.data(), piece.size())) > 0) {
        crc = Crc32(crc, piece.data(), static_cast<size_t>(got));
        size += static_cast<std::uint64_t>(got);
        if (const int err = os::Write(file, piece.data(), static_cast<size_t>(got)); err != 0)
            why = "cannot write it: " + os::ErrorText(err);
    }
    // The message is copied before zip_fclose, which frees the entry it belongs to.
    if (why.empty() && got < 0)
        why = zip_file_strerror(entry);
    zip_fclose(entry);
    if (why.empty() && (size != hit.size || crc != hit.crc))
        why = "its bytes do not match its CRC";
    return why;
}

// Whether a link failed because the folder's file system keeps one name a file (FAT, some network shares).
bool KeepsOneName(int err)
{
    return err == EPERM || err == EOPNOTSUPP || err == ENOTSUP || err == ENOSYS || err == EMLINK;
}

// Gives the checked file the name `name`, only where nothing stands: a second link made through its
// handle; where the file system has no links, the temporary file renamed, which then has no other name.
int GiveName(const os::Handle& file, const os::Handle& folder, Temporary& temporary, const std::string& name, bool& links)
{
    if (links) {
        const int err = os::LinkAt(file, folder, name);
        // EEXIST is not among the errors of KeepsOneName, so a taken name goes back to NameFree
        // with `links` still true. An error that is among them turns links off for the remaining
        // candidates too.
        if (!KeepsOneName(err))
            return err;
        links = false;
    }
    const int err = os::RenameNewAt(folder, temporary.name, name);
    // The temporary name has become the final one; clearing it keeps the destructor from trying to
    // delete the old name.
    if (err == 0)
        temporary.name.clear();
    return err;
}

// Whether `name` in `folder` is the very file open on `file`: a renamed name may have been swapped.
bool IsTheFile(const os::Handle& file, const os::Handle& folder, const std::string& name)
{
    os::FileInfo opened, named;
    // A failed lookup on either side counts as "not the file".
    return os::InfoOf(file, opened) == 0 && os::InfoAt(folder, name, named) == 0 && opened.id == named.id;
}

// Gives `file` the first free name of `name`, `name (2)`, ...
std::string NameFree(const os::Handle& file, const os::Handle& folder, Temporary& temporary, const std::string& name,
                     std::string& given)
{
    bool links = true;
    for (int n = 1; n <= NamesTried; ++n) {
        // For "a.txt" the first try is the plain name; the second passes 2 to NumberedName, the
        // third 3, and so on.
        const std::string candidate = n == 1 ? name : NumberedName(name, n);
        const int err = GiveName(file, folder, temporary, candidate, links);
        if (err == EEXIST)
            continue;
        if (err != 0)
            return "cannot name it " + candidate + ": " + os::ErrorText(err);
        given = candidate;
        // A link was made through the open handle, so it needs no check. A rename went by name, so
        // the result is compared with the handle; on a mismatch the renamed file is left standing.
        return links || IsTheFile(file, folder, candidate) ? ""
                                                           : "another file took its temporary name: " + candidate + " is not it";
    }
    return "no free name for it";
}

}  // namespace

std::string RestoreEntry(zip_t* archive, zip_uint64_t index, const FoundEntry& hit, const os::Handle& folder, std::string& given)
{
    const std::string name = FileNameOfEntry(hit.layers.back());
    if (name.empty() || name == "." || name == "..")
        return "its name is no file name";
    int err = 0;
    // Declared before `file`, so on the way out the file is closed first and its temporary name
    // deleted afterwards.
    Temporary temporary {folder, ""};
    const os::Handle file = CreateTemporary(folder, name, TemporaryKind::Restore, 0666, temporary.name, err);
    if (!file.IsOpen())
        return "cannot make a temporary file: " + os::ErrorText(err);
    if (std::string why = CopyChecked(archive, index, hit, file); !why.empty())
        return why;
    // The time is set after the last write, which would change it again. Time and sync both come
    // before NameFree, so a file under its final name is already complete.
    if ((err = os::SetModified(file, {hit.modified, 0})) != 0 || (err = os::Sync(file)) != 0)
        return "cannot write it: " + os::ErrorText(err);
    return NameFree(file, folder, temporary, name, given);
}

int RestoreEntries(const FindQuery& query, const std::vector<std::string>& paths, const std::string& target,
                   const std::function<bool(const FoundEntry&)>& wanted, const RestoreReport& report)
{
    std::string why;
    const os::Handle folder = os::OpenFolder(target, os::FolderTrust::AsWritten, why);
    if (!folder.IsOpen()) {
        report("cannot open " + target + ": " + why, true);
        return -1;
    }
    int restored = 0;
    bool failed = false;
    FindVisitor visitor;
    visitor.hit = [&](const FoundEntry& hit, zip_t* archive, zip_uint64_t index) {
        // An empty `wanted` accepts each hit; RunRestore passes nullptr for that.
        if (wanted && !wanted(hit))
            return;
        std::string given;
        if (const std::string failure = RestoreEntry(archive, index, hit, folder, given); !failure.empty()) {
            failed = true;
            return report("cannot restore " + LayerPath(hit.layers) + ": " + failure, true);
        }
        ++restored;
        report("restored " + LayerPath(hit.layers) + " -> " + os::InFolder(target, given), false);
    };
    visitor.damaged = [&](const std::vector<std::string>& layers, const std::string& reason) {
        report("cannot read " + LayerPath(layers) + ": " + reason, true);
    };
    const bool sound = FindEntries(query, paths, visitor);
    // One failure makes the result -1 even when other entries were restored; those files stay.
    return sound && !failed ? restored : -1;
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
