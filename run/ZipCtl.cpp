#include "run/ZipCtl.h"

#include "run/FileOps.h"
#include "run/PathParts.h"
#include "run/WideText.h"
#include "run/Wildcard.h"
#include "script/Failure.h"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

using namespace ZipCtlLib;

namespace {

struct SourceFile {
    std::string path;  // as the item list names it, relative to the current folder or absolute
    std::string name;  // the entry name: the file's name alone
    struct stat st;    // size and modification time when the file was picked
};

std::string Unquoted(const std::string& text)
{
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"')
        return text.substr(1, text.size() - 2);
    return text;
}

bool SameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool Unchanged(const struct stat& before, const struct stat& now)
{
    return SameFile(before, now) && before.st_size == now.st_size &&
           before.st_mtim.tv_sec == now.st_mtim.tv_sec && before.st_mtim.tv_nsec == now.st_mtim.tv_nsec;
}

// What must never go into the archive: the archive itself and a temporary file of its writing.
class ArchiveGuard {
public:
    explicit ArchiveGuard(const std::string& archive) : name_(NamePart(archive))
    {
        exists_ = ::stat(archive.c_str(), &st_) == 0;
    }
    bool Excludes(const std::string& name, const struct stat& st) const
    {
        if (exists_ && SameFile(st, st_))
            return true;
        // libzip writes "<archive>.XXXXXX" beside the archive; a crash can leave one behind.
        return name.size() == name_.size() + 7 && name.starts_with(name_ + ".");
    }

private:
    std::string name_;
    struct stat st_ {};
    bool exists_ = false;
};

void CollectFromFolder(const std::string& item, const ArchiveGuard& guard, std::map<std::string, SourceFile>& files)
{
    const std::string prefix = item.rfind('/') == std::string::npos ? "" : DirectoryPart(item);
    const std::string pattern = NamePart(item);
    const std::string folder = prefix.empty() ? "." : prefix;

    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
    if (!dir)
        throw Failure("Cannot read the folder " + folder + ": " + Reason(errno));
    errno = 0;
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string name = entry->d_name;
        SourceFile file {prefix + name, name, {}};
        if (name.starts_with('.') || !MatchesWildcard(pattern, name))
            continue;
        if (::fstatat(dirfd(dir.get()), name.c_str(), &file.st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT)  // a folder that can be listed but not searched, for one
                throw Failure("Cannot read the folder " + folder + ": " + Reason(errno));
            errno = 0;  // gone since the folder was listed: not archived, and not the folder's failure
            continue;
        }
        if (S_ISREG(file.st.st_mode) && !guard.Excludes(name, file.st))
            files.insert_or_assign(name, file);
        errno = 0;
    }
    if (errno != 0)
        throw Failure("Cannot read the folder " + folder + ": " + Reason(errno));
}

// The matched files of all items, one per entry name (a later item wins), in name order.
std::vector<SourceFile> CollectFiles(const std::vector<std::string>& items, const std::string& archive)
{
    const ArchiveGuard guard(archive);
    std::map<std::string, SourceFile> byName;
    for (const auto& item : items)
        CollectFromFolder(item, guard, byName);
    std::vector<SourceFile> files;
    for (auto& [name, file] : byName)
        files.push_back(std::move(file));
    return files;
}

// A file that cannot be read is named now, before the archive is touched.
void CheckReadable(const SourceFile& file)
{
    FileDescriptor fd(::open(file.path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0)
        throw Failure("Cannot read " + file.path + ": " + Reason(errno));
}

// An open archive, discarded unless it was closed.
class ZipArchive {
public:
    ZipArchive(const std::string& path, int flags) : path_(path)
    {
        int error = 0;
        zip_ = zip_open(path.c_str(), flags, &error);
        if (!zip_) {
            zip_error_t ze;
            zip_error_init_with_code(&ze, error);
            const std::string reason = zip_error_strerror(&ze);
            zip_error_fini(&ze);
            throw Failure("Cannot open the archive " + path + ": " + reason);
        }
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

    void Close()
    {
        if (zip_close(zip_) != 0)
            Raise("Cannot write the archive");
        zip_ = nullptr;
    }

private:
    std::string path_;
    zip_t* zip_ = nullptr;
};

// libzip reads the files only while it closes the archive, and its failure then names no file;
// each entry's source keeps its own error, so the file that could not be read can still be named.
class EntrySources {
public:
    EntrySources() = default;
    EntrySources(const EntrySources&) = delete;
    EntrySources& operator=(const EntrySources&) = delete;
    ~EntrySources()
    {
        for (const auto& [source, file] : kept_)
            zip_source_free(source);
    }
    void Keep(zip_source_t* source, const SourceFile& file)
    {
        zip_source_keep(source);
        kept_.emplace_back(source, &file);
    }
    void RaiseReadFailure() const
    {
        for (const auto& [source, file] : kept_) {
            zip_error_t* error = zip_source_error(source);
            if (zip_error_code_zip(error) == ZIP_ER_OK)
                continue;
            const bool system = zip_error_system_type(error) == ZIP_ET_SYS;
            throw Failure("Cannot read " + file->path + ": " +
                          (system ? Reason(zip_error_code_system(error)) : zip_error_strerror(error)));
        }
    }

private:
    std::vector<std::pair<zip_source_t*, const SourceFile*>> kept_;
};

zip_source_t* AddEntry(ZipArchive& archive, const SourceFile& file, int level)
{
    zip_source_t* source = zip_source_file(archive.get(), file.path.c_str(), 0, -1);
    if (!source)
        throw Failure("Cannot read " + file.path + ": " + archive.LastError());
    const zip_int64_t index = zip_file_add(archive.get(), file.name.c_str(), source, ZIP_FL_OVERWRITE | ZIP_FL_ENC_GUESS);
    if (index < 0) {
        zip_source_free(source);
        archive.Raise("Cannot add " + file.path + " to the archive");
    }
    const auto method = level == 0 ? ZIP_CM_STORE : ZIP_CM_DEFLATE;
    if (zip_set_file_compression(archive.get(), static_cast<zip_uint64_t>(index), method, static_cast<zip_uint32_t>(level)) != 0 ||
        zip_file_set_mtime(archive.get(), static_cast<zip_uint64_t>(index), file.st.st_mtime, 0) != 0)
        archive.Raise("Cannot add " + file.path + " to the archive");
    return source;
}

// libzip writes a temporary file and renames it over the archive only once it is complete.
void WriteArchive(const std::string& path, const std::vector<SourceFile>& files, int level)
{
    EntrySources sources;  // outlives the archive that holds them
    ZipArchive archive(path, ZIP_CREATE);
    for (const auto& file : files) {
        CheckReadable(file);
        sources.Keep(AddEntry(archive, file, level), file);
    }
    try {
        archive.Close();
    } catch (const Failure&) {
        sources.RaiseReadFailure();  // a file gone or unreadable since it was checked
        throw;
    }
}

void SyncArchive(const std::string& path)
{
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    int err = fd.get() < 0 ? errno : SyncFile(fd.get());
    if (!err)
        err = SyncFolderOf(path);
    if (err)
        throw Failure("Cannot flush the archive " + path + " to disk: " + Reason(err));
}

// Reads every entry back, which checks its CRC; returns each entry's size by name.
std::map<std::string, zip_uint64_t> VerifyArchive(const std::string& path)
{
    ZipArchive archive(path, ZIP_RDONLY | ZIP_CHECKCONS);
    std::map<std::string, zip_uint64_t> sizes;
    std::vector<char> buffer(1 << 16);
    const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    for (zip_uint64_t i = 0; i < static_cast<zip_uint64_t>(count); ++i) {
        zip_stat_t st;
        if (zip_stat_index(archive.get(), i, ZIP_FL_ENC_RAW, &st) != 0)
            archive.Raise("Cannot check the archive");
        zip_file_t* entry = zip_fopen_index(archive.get(), i, 0);
        if (!entry)
            archive.Raise(std::string("Cannot check the entry ") + st.name + " of the archive");
        zip_int64_t n;
        while ((n = zip_fread(entry, buffer.data(), buffer.size())) > 0) {
        }
        const std::string reason = n < 0 ? zip_error_strerror(zip_file_get_error(entry)) : "";
        zip_fclose(entry);
        if (n < 0)
            throw Failure(std::string("The entry ") + st.name + " of the archive " + path + " is damaged: " + reason);
        sizes[st.name] = st.size;
    }
    return sizes;
}

// Deletes only files that went into the archive whole and have not changed since they were picked.
void DeleteUnchanged(const std::vector<SourceFile>& files, const std::map<std::string, zip_uint64_t>& entries)
{
    for (const auto& file : files) {
        const auto entry = entries.find(file.name);
        struct stat now {};
        if (entry == entries.end() || entry->second != static_cast<zip_uint64_t>(file.st.st_size) ||
            ::lstat(file.path.c_str(), &now) != 0 || !Unchanged(file.st, now))
            continue;
        ::unlink(file.path.c_str());
    }
}

// The dispatch interface carries a failure as the status DispE_Exception with its description.
HResult Refuse(ExcepInfo& excep, HResult scode, const std::string& description)
{
    excep.description = description;
    excep.scode = scode;
    return DispE_Exception;
}

}  // namespace

std::unique_ptr<IZipCtl> CreateZipCtl()
{
    return std::make_unique<TZipCtl>();
}

std::vector<std::string> SplitItemList(const std::string& itemList)
{
    std::vector<std::string> items;
    size_t i = 0;
    while (i < itemList.size()) {
        if (itemList[i] == ' ') {
            ++i;
        } else if (itemList[i] == '"') {
            const size_t close = std::min(itemList.find('"', i + 1), itemList.size());
            items.push_back(itemList.substr(i + 1, close - i - 1));
            i = close + 1;
        } else {
            const size_t end = std::min(itemList.find(' ', i), itemList.size());
            items.push_back(itemList.substr(i, end - i));
            i = end;
        }
    }
    return items;
}

void TZipCtl::Add()
{
    const std::string archive = Unquoted(zipFile_);
    if (archive.empty())
        throw Failure("No archive name was given");
    const std::vector<SourceFile> files = CollectFiles(SplitItemList(itemList_), archive);
    if (files.empty())
        return;  // a quiet day: nothing to archive, and no archive is written
    const auto report = [this](MajorStatus status) { if (OnZipMajorStatus) OnZipMajorStatus(status); };
    WriteArchive(archive, files, std::clamp<int>(compressionFactor_, 0, 9));
    SyncArchive(archive);
    report(MajorStatus::ArchiveWritten);
    const auto entries = VerifyArchive(archive);
    report(MajorStatus::ArchiveChecked);
    if (deleteOriginal_) {
        DeleteUnchanged(files, entries);
        report(MajorStatus::OriginalsDeleted);
    }
}

HResult TZipCtl::Put(DispId id, const Variant& value)
{
    const auto* text = std::get_if<std::u16string>(&value);
    const auto* number = std::get_if<int16_t>(&value);
    const auto* flag = std::get_if<VariantBool>(&value);
    switch (id) {
    case DispZIPFile:
        if (!text) return DispE_TypeMismatch;
        zipFile_ = FromWide(*text);
        return S_Ok;
    case DispItemList:
        if (!text) return DispE_TypeMismatch;
        itemList_ = FromWide(*text);
        return S_Ok;
    case DispCompressionFactor:
        if (!number) return DispE_TypeMismatch;
        compressionFactor_ = *number;
        return S_Ok;
    case DispDeleteOriginalFlag:
        if (!flag) return DispE_TypeMismatch;
        deleteOriginal_ = flag->value != VariantBool::False;
        return S_Ok;
    case DispActionDZ:
        if (!number) return DispE_TypeMismatch;
        if (*number != ActionAdd)
            throw Failure("The action " + std::to_string(*number) + " is not supported");
        Add();
        return S_Ok;
    }
    return DispE_MemberNotFound;
}

// A control answers through its dispatch status, never by unwinding into its caller.
HResult TZipCtl::PutProperty(DispId id, const Variant& value, ExcepInfo& excep)
{
    try {
        return Put(id, value);
    } catch (const std::exception& failure) {
        return Refuse(excep, DispE_Exception, failure.what());
    }
}
