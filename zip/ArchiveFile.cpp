#include "zip/ArchiveFile.h"

#include "posix/FileDescriptor.h"
#include "source/PathParts.h"
#include "zip/FileOps.h"
#include "zip/SourceCallback.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

constexpr size_t WriteRun = 1u << 20;  // bytes gathered before they go to the system
constexpr size_t ReadRun = 1u << 20;  // bytes read at once for libzip's small reads
constexpr uint64_t WritebackStep = 16u << 20;  // bytes handed to the system before the disk is asked to start on them

// Where an archive is read from and where its new version goes.
struct ArchivePlace {
    std::string path;  // read by its path, or else from `existing`
    int folder = -1;  // where the new version is written, or else the folder of `path`
    std::string name;
    int existing = -1;
    TemporaryKind kind = TemporaryKind::Work;
    PendingArchive* pending = nullptr;  // takes the new version, or else it is put in place at once
    bool acceptEmpty = false;
};

class ArchiveFile : public SourceState {
public:
    explicit ArchiveFile(ArchivePlace place) : place_(std::move(place)) {}
    ~ArchiveFile() { Discard(); }
    ArchiveFile(const ArchiveFile&) = delete;
    ArchiveFile& operator=(const ArchiveFile&) = delete;

    zip_int64_t Handle(void* data, zip_uint64_t length, zip_source_cmd_t command)
    {
        switch (command) {
        case ZIP_SOURCE_SUPPORTS:
            return zip_source_make_command_bitmap(
                ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE,
                ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL, ZIP_SOURCE_SUPPORTS, ZIP_SOURCE_BEGIN_WRITE, ZIP_SOURCE_BEGIN_WRITE_CLONING,
                ZIP_SOURCE_WRITE, ZIP_SOURCE_SEEK_WRITE, ZIP_SOURCE_TELL_WRITE, ZIP_SOURCE_COMMIT_WRITE,
                ZIP_SOURCE_ROLLBACK_WRITE, ZIP_SOURCE_REMOVE, ZIP_SOURCE_ACCEPT_EMPTY, -1);
        case ZIP_SOURCE_ACCEPT_EMPTY:
            return place_.acceptEmpty ? 1 : 0;  // an empty file is no archive, unless a crash left it so
        case ZIP_SOURCE_STAT:
            return Stat(static_cast<zip_stat_t*>(data));
        case ZIP_SOURCE_OPEN:
            readAt_ = 0;
            return OpenForReading() ? 0 : -1;
        case ZIP_SOURCE_READ:
            return Read(data, length);
        case ZIP_SOURCE_SEEK:
            return Seek(readAt_, readSize_, data, length);
        case ZIP_SOURCE_TELL:
            return static_cast<zip_int64_t>(readAt_);
        case ZIP_SOURCE_CLOSE:
            return 0;
        case ZIP_SOURCE_BEGIN_WRITE:
            return BeginWrite(0);
        case ZIP_SOURCE_BEGIN_WRITE_CLONING:
            return BeginWrite(length);  // only added to: its first bytes stay as they are
        case ZIP_SOURCE_WRITE:
            return Write(static_cast<const unsigned char*>(data), length);
        case ZIP_SOURCE_SEEK_WRITE:
            return Seek(writeAt_, WrittenEnd(), data, length);
        case ZIP_SOURCE_TELL_WRITE:
            return static_cast<zip_int64_t>(writeAt_);
        case ZIP_SOURCE_COMMIT_WRITE:
            return Commit();
        case ZIP_SOURCE_ROLLBACK_WRITE:
            Discard();
            return 0;
        case ZIP_SOURCE_REMOVE:  // asked for only when every entry is deleted, which the program never does
        default:
            return Fail(ZIP_ER_OPNOTSUPP, 0);
        }
    }

private:
    // The archive as it stands, opened once; a missing one tells libzip to make a new archive. The
    // path may name a descriptor the run has already checked (/proc/self/fd/N): it is followed.
    FileDescriptor OpenExisting() const
    {
        if (!place_.path.empty())
            return FileDescriptor(::open(place_.path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
        if (place_.existing >= 0)
            return FileDescriptor(::fcntl(place_.existing, F_DUPFD_CLOEXEC, 0));
        errno = ENOENT;
        return FileDescriptor();
    }

    bool OpenForReading()
    {
        if (reader_.get() < 0) {
            reader_ = OpenExisting();
            struct stat st {};
            if (reader_.get() < 0 || ::fstat(reader_.get(), &st) != 0) {
                Fail(ZIP_ER_READ, errno);
                reader_ = FileDescriptor();
                return false;
            }
            readSize_ = static_cast<uint64_t>(st.st_size);
            mtime_ = st.st_mtime;
            mode_ = st.st_mode & 07777;
        }
        return true;
    }

    zip_int64_t Stat(zip_stat_t* st)
    {
        if (!OpenForReading())
            return -1;
        zip_stat_init(st);
        st->valid = ZIP_STAT_SIZE | ZIP_STAT_MTIME;
        st->size = readSize_;
        st->mtime = mtime_;
        return sizeof(*st);
    }

    // libzip reads a few kilobytes at a time: the file is read in larger runs and handed out from memory.
    zip_int64_t Read(void* data, zip_uint64_t length)
    {
        if (readAt_ >= readSize_)
            return 0;
        if (length >= ReadRun)
            return ReadDirectly(data, length);  // a large read gains nothing from passing through memory
        if (readAt_ < bufferedAt_ || readAt_ >= bufferedAt_ + buffered_.size()) {
            const auto want = static_cast<size_t>(std::min<uint64_t>(std::max<uint64_t>(length, ReadRun), readSize_ - readAt_));
            buffered_.resize(want);
            const ssize_t got = ReadFullyAt(reader_.get(), buffered_.data(), want, readAt_);
            if (got < 0) {
                buffered_.clear();
                return Fail(ZIP_ER_READ, errno);
            }
            buffered_.resize(static_cast<size_t>(got));
            bufferedAt_ = readAt_;
        }
        const auto n = static_cast<size_t>(std::min<uint64_t>(length, bufferedAt_ + buffered_.size() - readAt_));
        if (n > 0)
            std::memcpy(data, buffered_.data() + (readAt_ - bufferedAt_), n);
        readAt_ += n;
        return static_cast<zip_int64_t>(n);
    }

    zip_int64_t ReadDirectly(void* data, zip_uint64_t length)
    {
        const auto n = static_cast<size_t>(std::min<uint64_t>(length, readSize_ - readAt_));
        const ssize_t got = ReadFullyAt(reader_.get(), data, n, readAt_);
        if (got < 0)
            return Fail(ZIP_ER_READ, errno);
        readAt_ += static_cast<uint64_t>(got);
        return got;
    }

    zip_int64_t Seek(uint64_t& at, uint64_t size, void* data, zip_uint64_t length)
    {
        const zip_int64_t to = zip_source_seek_compute_offset(at, size, data, length, Error());
        if (to < 0)
            return -1;
        at = static_cast<uint64_t>(to);
        return 0;
    }

    // The new archive begins as a copy of the first `keep` bytes of the old one, made by the kernel.
    zip_int64_t BeginWrite(uint64_t keep)
    {
        // An archive being changed keeps its permissions; a new one gets the umask's.
        const mode_t mode = reader_.get() >= 0 ? mode_ : 0666;
        if (place_.folder < 0) {
            ownFolder_ = FileDescriptor(::open(FolderOf(place_.path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            if (ownFolder_.get() < 0)
                return Fail(ZIP_ER_TMPOPEN, errno);
            place_.folder = ownFolder_.get();
            place_.name = NamePart(place_.path);
        }
        writer_ = CreateTemporary(place_.folder, place_.name, place_.kind, mode, temporary_);
        if (writer_.get() < 0)
            return Fail(ZIP_ER_TMPOPEN, errno);
        if (reader_.get() >= 0 && ::fchmod(writer_.get(), mode) != 0) {
            const int err = errno;
            Discard();
            return Fail(ZIP_ER_TMPOPEN, err);
        }
        if (keep > 0) {
            if (const int err = CopyContents(reader_.get(), writer_.get(), keep)) {
                Discard();
                return Fail(ZIP_ER_WRITE, err);
            }
            writeAt_ = pendingAt_ = handedOver_ = keep;
            StartWriteback();
        }
        pending_.reserve(WriteRun);
        return 0;
    }

    uint64_t WrittenEnd() const { return std::max(handedOver_, pendingAt_ + pending_.size()); }

    // Gathers the bytes for `writeAt_`: appended to the pending run, or written into it where libzip
    // went back to a header still pending; elsewhere the pending run goes first.
    zip_int64_t Write(const unsigned char* data, zip_uint64_t length)
    {
        if ((writeAt_ < pendingAt_ || writeAt_ > pendingAt_ + pending_.size()) && !HandOver())
            return -1;
        if (pending_.empty())
            pendingAt_ = writeAt_;
        const auto at = static_cast<size_t>(writeAt_ - pendingAt_);
        const auto n = static_cast<size_t>(length);
        if (pending_.size() < at + n)
            pending_.resize(at + n);
        std::memcpy(pending_.data() + at, data, n);
        writeAt_ += n;
        if (pending_.size() >= WriteRun && !HandOver())
            return -1;
        return static_cast<zip_int64_t>(n);
    }

    // Writes the pending run to the file, and asks the disk to start on what has gathered there.
    bool HandOver()
    {
        if (pending_.empty())
            return true;
        if (const int err = WriteAllAt(writer_.get(), pending_.data(), pending_.size(), pendingAt_)) {
            Fail(ZIP_ER_WRITE, err);
            return false;
        }
        handedOver_ = std::max(handedOver_, pendingAt_ + pending_.size());
        pending_.clear();
        if (handedOver_ >= startedOnDisk_ + WritebackStep)
            StartWriteback();
        return true;
    }

    // Only a start, so that the disk works while the rest is made: the flush before the archive is
    // trusted still waits for every byte.
    void StartWriteback()
    {
        (void)::sync_file_range(writer_.get(), static_cast<off_t>(startedOnDisk_),
                                static_cast<off_t>(handedOver_ - startedOnDisk_), SYNC_FILE_RANGE_WRITE);
        startedOnDisk_ = handedOver_;
    }

    // The new version is complete: handed to the caller to check and put in place, or put in place now.
    zip_int64_t Commit()
    {
        if (!HandOver())
            return -1;
        PendingArchive own(place_.folder, place_.name);
        PendingArchive& pending = place_.pending ? *place_.pending : own;
        pending.Take(std::move(writer_), std::move(temporary_));
        temporary_.clear();
        reader_ = FileDescriptor();
        buffered_.clear();
        if (place_.pending)
            return 0;
        if (const int err = own.Place())
            return Fail(ZIP_ER_RENAME, err);
        return 0;
    }

    void Discard()
    {
        writer_ = FileDescriptor();
        if (!temporary_.empty())
            (void)::unlinkat(place_.folder, temporary_.c_str(), 0);
        temporary_.clear();
        pending_.clear();
        pendingAt_ = handedOver_ = startedOnDisk_ = writeAt_ = 0;
    }

    ArchivePlace place_;
    FileDescriptor ownFolder_;
    FileDescriptor reader_;
    uint64_t readSize_ = 0, readAt_ = 0;
    std::vector<unsigned char> buffered_;  // the file's bytes from `bufferedAt_`
    uint64_t bufferedAt_ = 0;
    time_t mtime_ = 0;
    mode_t mode_ = 0;
    FileDescriptor writer_;
    std::string temporary_;
    std::vector<unsigned char> pending_;
    uint64_t pendingAt_ = 0;  // where the pending run goes in the file
    uint64_t handedOver_ = 0;  // the end of what was written to the file
    uint64_t startedOnDisk_ = 0;  // the end of what the disk was asked to start on
    uint64_t writeAt_ = 0;
};

zip_t* OpenArchive(ArchivePlace place, int flags, int* error)
{
    zip_error_t failure;
    zip_error_init(&failure);
    auto* state = new ArchiveFile(std::move(place));
    zip_source_t* source = zip_source_function_create(&SourceState::Callback<ArchiveFile>, state, &failure);
    if (!source)
        delete state;
    zip_t* archive = source ? zip_open_from_source(source, flags, &failure) : nullptr;
    if (!archive && source)
        zip_source_free(source);
    if (error)
        *error = archive ? ZIP_ER_OK : zip_error_code_zip(&failure);
    zip_error_fini(&failure);
    return archive;
}

}  // namespace

PendingArchive::~PendingArchive()
{
    if (!temporary_.empty())
        (void)::unlinkat(folder_, temporary_.c_str(), 0);
}

void PendingArchive::Take(FileDescriptor fd, std::string temporary)
{
    fd_ = std::move(fd);
    temporary_ = std::move(temporary);
}

int PendingArchive::Place()
{
    if (fd_.get() < 0)
        return EBADF;
    if (const int err = SyncFile(fd_.get()))
        return err;
    if (const int err = fd_.Close())  // a write the file system defers may fail only here
        return err;
    if (::renameat(folder_, temporary_.c_str(), folder_, name_.c_str()) != 0)
        return errno;
    temporary_.clear();
    return SyncFile(folder_);
}

zip_t* OpenArchiveFile(const std::string& path, int flags, int* error)
{
    ArchivePlace place;
    place.path = path;
    return OpenArchive(std::move(place), flags, error);
}

zip_t* OpenArchiveUpdate(int folder, const std::string& name, int existing, TemporaryKind kind, PendingArchive& pending,
                         bool acceptEmpty, int flags, int* error)
{
    return OpenArchive({"", folder, name, existing, kind, &pending, acceptEmpty}, flags, error);
}
