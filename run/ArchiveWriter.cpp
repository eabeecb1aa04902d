/*
 * Adds source files to a Zip archive through libzip, flushes it and checks it by reading it back.
 * WriteArchive opens each file once before the archive is touched, settles entry names against
 * what a leftover archive holds, then hands libzip one source per file: the workers' deflate data,
 * or the file itself to be stored. libzip pulls that data only while the archive is closed, so a
 * read failure can surface there, and the workers and kept sources are then asked which file it
 * was. SyncArchive and VerifyArchive take the path and work on the archive once it is closed.
 */
#include "run/ArchiveWriter.h"

#include "run/FileOps.h"
#include "run/ParallelDeflate.h"
#include "script/Failure.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <set>
#include <thread>
#include <unistd.h>
#include <zip.h>
#include <zlib.h>

namespace {

std::string ZipErrorText(int code)
{
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    // Copied into a string before zip_error_fini, which frees what the error holds.
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return text;
}

// An open archive, discarded unless it was closed.
class ZipArchive {
public:
    ZipArchive(const std::string& path, int flags) : path_(path)
    {
        int error = 0;
        zip_ = zip_open(path.c_str(), flags, &error);
        if (!zip_)
            throw Failure("Cannot open the archive " + path + ": " + ZipErrorText(error));
    }
    ~ZipArchive()
    {
        if (zip_)
            zip_discard(zip_);
    }
    ZipArchive(const ZipArchive&) = delete;
    ZipArchive& operator=(const ZipArchive&) = delete;

    zip_t* get() const { return zip_; }
    std::string LastError() const { return zip_error_strerror(zip_get_error(zip_)); }
    [[noreturn]] void Raise(const std::string& what) const { throw Failure(what + " " + path_ + ": " + LastError()); }

    bool TryClose()
    {
        // A failed zip_close leaves the archive open, so `zip_` stays set: LastError can still ask
        // it for the reason, and the destructor discards it. After a success the handle is gone
        // and must not be discarded, hence the null.
        if (zip_close(zip_) != 0)
            return false;
        zip_ = nullptr;
        return true;
    }

private:
    std::string path_;
    zip_t* zip_ = nullptr;
};

// A file that cannot be read is named now, before the archive is touched.
void CheckReadable(const SourceFile& file)
{
    FileDescriptor fd(::open(file.path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0)
        throw Failure("Cannot read " + file.path + ": " + Reason(errno));
}

// libzip reads stored files only while it closes the archive, and its failure then names no file;
// each such entry's source keeps its own error, so the file that could not be read can be named.
class StoredSources {
public:
    StoredSources() = default;
    StoredSources(const StoredSources&) = delete;
    StoredSources& operator=(const StoredSources&) = delete;
    ~StoredSources()
    {
        for (const auto& [source, file] : kept_)
            zip_source_free(source);
    }
    zip_source_t* Keep(zip_source_t* source, const SourceFile& file)
    {
        if (source) {
            // The extra reference keeps the source alive whatever the archive does with its own,
            // so its error can be read after a failed close; the destructor gives it back. A null
            // source passes through for AddEntry to report.
            zip_source_keep(source);
            // Points into the caller's vector, which must not be resized while this object lives.
            kept_.emplace_back(source, &file);
        }
        return source;
    }
    std::string ReadFailure() const
    {
        for (const auto& [source, file] : kept_) {
            zip_error_t* error = zip_source_error(source);
            if (zip_error_code_zip(error) == ZIP_ER_OK)
                continue;
            // A system error carries an errno, which names the cause; for other kinds libzip's own
            // text is the best there is.
            const bool system = zip_error_system_type(error) == ZIP_ET_SYS;
            return "Cannot read " + file->path + ": " + (system ? Reason(zip_error_code_system(error)) : zip_error_strerror(error));
        }
        return "";
    }

private:
    std::vector<std::pair<zip_source_t*, const SourceFile*>> kept_;
};

// WriteArchive asks this in two loops, and both must get the same answer for a file: the first
// lists the paths for the workers, the second counts through that list.
bool Deflated(const SourceFile& file, int level)
{
    return level > 0 && file.st.st_size > 0;  // empty files are stored, as every Zip tool does
}

void AddEntry(ZipArchive& archive, const SourceFile& file, zip_source_t* source, bool deflated)
{
    if (!source)
        throw Failure("Cannot read " + file.path + ": " + archive.LastError());
    // Once added, the source belongs to the archive; when adding fails it is still ours and is
    // freed below. ZIP_FL_OVERWRITE replaces an entry of the same name, so ChooseEntryNames must
    // have run first, or a leftover's entry with other contents would be lost.
    const zip_int64_t index = zip_file_add(archive.get(), file.name.c_str(), source, ZIP_FL_OVERWRITE | ZIP_FL_ENC_GUESS);
    if (index < 0) {
        zip_source_free(source);
        archive.Raise("Cannot add " + file.path + " to the archive");
    }
    const auto entry = static_cast<zip_uint64_t>(index);
    // Unix attributes keep the mode in the upper 16 bits: a regular file with mode 0100644
    // (0x81A4) gives 0x81A40000.
    if ((!deflated && zip_set_file_compression(archive.get(), entry, ZIP_CM_STORE, 0) != 0) ||
        zip_file_set_mtime(archive.get(), entry, file.st.st_mtime, 0) != 0 ||
        zip_file_set_external_attributes(archive.get(), entry, 0, ZIP_OPSYS_UNIX, (file.st.st_mode & 0xFFFFu) << 16) != 0)
        archive.Raise("Cannot add " + file.path + " to the archive");
}

// One reader's share of the check: entries share, share + shares, ...; returns a failure or "".
std::string CheckShare(const std::string& path, unsigned share, unsigned shares, std::map<std::string, uint64_t>& sizes)
{
    int error = 0;
    // Each reader opens the archive for itself, as one zip_t must not be used by several threads
    // at once.
    zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
    if (!archive)
        return "Cannot check the archive " + path + ": " + ZipErrorText(error);
    std::unique_ptr<zip_t, void (*)(zip_t*)> closer(archive, zip_discard);
    std::vector<char> buffer(1 << 16);
    const auto count = static_cast<zip_uint64_t>(zip_get_num_entries(archive, 0));
    // With 10 entries and 4 shares, share 1 reads entries 1, 5 and 9. A share beyond the number of
    // entries reads none and succeeds.
    for (zip_uint64_t i = share; i < count; i += shares) {
        zip_stat_t st;
        zip_file_t* entry = zip_stat_index(archive, i, ZIP_FL_ENC_RAW, &st) == 0 ? zip_fopen_index(archive, i, 0) : nullptr;
        if (!entry)
            return "Cannot check the archive " + path + ": " + zip_error_strerror(zip_get_error(archive));
        zip_int64_t n;
        // The bytes are dropped: reading to the end is the check, since libzip compares the CRC
        // there and reports a mismatch as a negative count.
        while ((n = zip_fread(entry, buffer.data(), buffer.size())) > 0) {
        }
        const std::string reason = n < 0 ? zip_error_strerror(zip_file_get_error(entry)) : "";
        zip_fclose(entry);
        if (n < 0)
            return std::string("The entry ") + st.name + " of the archive " + path + " is damaged: " + reason;
        sizes[st.name] = st.size;
    }
    return "";
}

// Computes the same CRC-32 that Zip entries carry, piece by piece, so the result can be compared
// with an entry's without holding the file in memory.
uint32_t FileCrc(const std::string& path)
{
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0)
        throw Failure("Cannot read " + path + ": " + Reason(errno));
    std::vector<unsigned char> buffer(1 << 16);
    uLong crc = crc32(0, nullptr, 0);
    for (ssize_t n; (n = ::read(fd.get(), buffer.data(), buffer.size())) != 0;) {
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw Failure("Cannot read " + path + ": " + Reason(errno));
        crc = crc32(crc, buffer.data(), static_cast<uInt>(n));
    }
    return static_cast<uint32_t>(crc);
}

bool HoldsTheSameContents(ZipArchive& archive, zip_int64_t entry, const SourceFile& file)
{
    zip_stat_t st;
    // The sizes are compared first, so the file is read through only when they agree.
    return zip_stat_index(archive.get(), static_cast<zip_uint64_t>(entry), 0, &st) == 0 &&
           st.size == static_cast<zip_uint64_t>(file.st.st_size) && st.crc == FileCrc(file.path);
}

// "till.log" -> "till (2).log", "till (3).log", ...: the first name free in the archive and among
// the files still to come.
std::string FreeName(ZipArchive& archive, const std::string& name, const std::set<std::string>& taken)
{
    // Only the last dot counts: "till.tar.gz" becomes "till.tar (2).gz". A name without a dot is
    // all stem, so "till" becomes "till (2)".
    const auto dot = name.rfind('.');
    const std::string stem = name.substr(0, dot), extension = dot == std::string::npos ? "" : name.substr(dot);
    for (int n = 2;; ++n) {
        std::string candidate = stem + " (" + std::to_string(n) + ")" + extension;
        if (!taken.contains(candidate) && zip_name_locate(archive.get(), candidate.c_str(), ZIP_FL_ENC_RAW) < 0)
            return candidate;
    }
}

// Keeps every entry a leftover archive holds; see WriteArchive.
void ChooseEntryNames(ZipArchive& archive, std::vector<SourceFile>& files)
{
    // All names are gathered before the first is changed. With "till.log" and "till (2).log" both
    // to be added and another "till.log" in the archive, the first file becomes "till (3).log" and
    // leaves the second its name.
    std::set<std::string> taken;
    for (const auto& file : files)
        taken.insert(file.name);
    for (auto& file : files) {
        const zip_int64_t entry = zip_name_locate(archive.get(), file.name.c_str(), ZIP_FL_ENC_RAW);
        if (entry >= 0 && !HoldsTheSameContents(archive, entry, file)) {
            file.name = FreeName(archive, file.name, taken);
            // Keeps a later file from being given the same free name, which the archive does not
            // hold yet.
            taken.insert(file.name);
        }
    }
}

}  // namespace

void WriteArchive(const std::string& path, std::vector<SourceFile>& files, int level)
{
    std::vector<std::string> deflatedPaths;
    for (const auto& file : files) {
        CheckReadable(file);
        if (Deflated(file, level))
            deflatedPaths.push_back(file.path);
    }
    // Declared before the archive: its sources call on them until the archive is gone.
    ParallelDeflate workers(std::move(deflatedPaths), level, FolderOf(path));
    StoredSources stored;
    ZipArchive archive(path, ZIP_CREATE);
    ChooseEntryNames(archive, files);
    // Counts deflated files only, so it is the index into the list given to the workers: for files
    // deflated, stored, deflated, the sources asked for are 0 and 1.
    size_t next = 0;
    for (const auto& file : files) {
        const bool deflated = Deflated(file, level);
        AddEntry(archive, file,
                 deflated ? workers.Source(archive.get(), next++)
                          : stored.Keep(zip_source_file(archive.get(), file.path.c_str(), 0, -1), file),
                 deflated);
    }
    if (!archive.TryClose()) {
        // A file gone or unreadable since it was checked is named rather than the archive.
        for (const std::string& failure : {workers.FirstFailure(), stored.ReadFailure()})
            if (!failure.empty())
                throw Failure(failure);
        // Neither the workers nor the stored sources blame a file, so the archive itself could not
        // be written.
        archive.Raise("Cannot write the archive");
    }
}

void SyncArchive(const std::string& path)
{
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    // The file goes first and its folder second; an error in opening or flushing the file skips
    // the folder and is the one reported.
    int err = fd.get() < 0 ? errno : SyncFile(fd.get());
    if (!err)
        err = SyncFolderOf(path);
    if (err)
        throw Failure("Cannot flush the archive " + path + " to disk: " + Reason(err));
}

std::map<std::string, uint64_t> VerifyArchive(const std::string& path)
{
    const unsigned shares = ParallelDeflate::WorkerCount();
    std::vector<std::map<std::string, uint64_t>> sizes(shares);
    std::vector<std::string> failures(shares);
    {
        // The threads are joined at the end of this block, so the results are read only after the
        // last reader is done. Each reader writes to its own slot of both vectors, which is why no
        // lock is needed; `share` is captured by value because the loop goes on changing it.
        std::vector<std::jthread> readers;
        for (unsigned share = 0; share < shares; ++share)
            readers.emplace_back([&, share] { failures[share] = CheckShare(path, share, shares, sizes[share]); });
    }
    // When several shares fail, the one with the lowest number is reported.
    for (const auto& failure : failures)
        if (!failure.empty())
            throw Failure(failure);
    std::map<std::string, uint64_t> all;
    // merge moves the nodes over without copying the names.
    for (auto& share : sizes)
        all.merge(share);
    return all;
}
