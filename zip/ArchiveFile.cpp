#include "zip/ArchiveFile.h"

#include "os/Error.h"
#include "os/Files.h"
#include "zip/SourceCallback.h"
#include "zip/ZipErrorText.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace {

constexpr size_t WriteRun = 1u << 20;  // bytes gathered before they go to the system
constexpr size_t ReadRun = 1u << 20;  // bytes read at once for libzip's small reads
constexpr uint64_t WritebackStep = 16u << 20;  // bytes handed to the system before the disk is asked to start on them

// The writes of a new version, made on a thread of their own while libzip goes on making the rest
// (its thread would otherwise wait for each as the system takes the bytes in): runs are written in
// the order they were handed over, each at its offset, so that a header libzip went back to lands
// after the run it lies in. A few runs wait at most; where no thread can be started, each is
// written as it is handed over. The disk is asked to start on every WritebackStep written.
class WriteBehind {
public:
    WriteBehind(const os::Handle& file, uint64_t startedOnDisk)
        : file_(file), startedOnDisk_(startedOnDisk), writtenEnd_(startedOnDisk)
    {
        try {
            thread_ = std::thread([this] { Serve(); });
        } catch (const std::system_error&) {
            // written here, as handed over
        }
    }
    ~WriteBehind() { Stop(); }
    WriteBehind(const WriteBehind&) = delete;
    WriteBehind& operator=(const WriteBehind&) = delete;

    // Hands over the run `run` to be written at `at`, and gives an empty buffer back in its place;
    // fails with a write that failed before.
    os::Error Hand(std::vector<unsigned char>& run, uint64_t at)
    {
        if (!thread_.joinable()) {
            const os::Error err = Write(run, at);
            run.clear();
            return err;
        }
        std::unique_lock lock(mutex_);
        room_.wait(lock, [this] { return runs_.size() < MostWaiting || failed_; });
        if (failed_)
            return failed_;
        runs_.push_back({std::move(run), at});
        run = TakeSpare();
        ready_.notify_one();
        return {};
    }

    // Waits until every run handed over is written; fails with the first write that failed.
    os::Error Drain()
    {
        std::unique_lock lock(mutex_);
        room_.wait(lock, [this] { return (runs_.empty() && !writing_) || failed_; });
        return failed_;
    }

    // Ends the thread, leaving what was not written yet unwritten: the file is being given up.
    void Stop()
    {
        {
            const std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        ready_.notify_one();
        if (thread_.joinable())
            thread_.join();
    }

private:
    static constexpr size_t MostWaiting = 2;

    struct Run {
        std::vector<unsigned char> bytes;
        uint64_t at = 0;
    };

    void Serve()
    {
        std::unique_lock lock(mutex_);
        for (;;) {
            ready_.wait(lock, [this] { return stopping_ || !runs_.empty(); });
            if (stopping_)
                return;
            Run run = std::move(runs_.front());
            runs_.pop_front();
            writing_ = true;
            lock.unlock();
            const os::Error err = Write(run.bytes, run.at);
            run.bytes.clear();
            lock.lock();
            writing_ = false;
            if (err && !failed_)
                failed_ = err;
            if (spares_.size() <= MostWaiting)
                spares_.push_back(std::move(run.bytes));  // its memory serves a run to come
            room_.notify_all();
        }
    }

    // Under the lock: a buffer a run was written from, or a new one. Kept, their memory stays mapped
    // and filled, where a new one would be cleared by the system page by page as it is written.
    std::vector<unsigned char> TakeSpare()
    {
        if (spares_.empty())
            return {};
        std::vector<unsigned char> buffer = std::move(spares_.back());
        spares_.pop_back();
        return buffer;
    }

    os::Error Write(const std::vector<unsigned char>& bytes, uint64_t at)
    {
        if (const os::Error err = os::WriteAt(file_, bytes.data(), bytes.size(), at))
            return err;
        writtenEnd_ = std::max(writtenEnd_, at + bytes.size());
        if (writtenEnd_ >= startedOnDisk_ + WritebackStep) {
            // Only a start, so that the disk works while the rest is made: the flush before the
            // archive is trusted still waits for every byte.
            os::StartWriteback(file_, startedOnDisk_, writtenEnd_ - startedOnDisk_);
            startedOnDisk_ = writtenEnd_;
        }
        return {};
    }

    const os::Handle& file_;
    uint64_t startedOnDisk_;  // the end of what the disk was asked to start on
    uint64_t writtenEnd_;  // the end of what was written
    std::mutex mutex_;
    std::condition_variable ready_, room_;
    std::deque<Run> runs_;
    std::vector<std::vector<unsigned char>> spares_;
    bool writing_ = false, stopping_ = false;
    os::Error failed_;
    std::thread thread_;
};

// Where an archive is read from and where its new version goes.
struct ArchivePlace {
    const os::Handle& existing;  // the archive as it stands: not open when there is none yet
    NewVersion* newVersion = nullptr;  // makes the file the new version is written to; none when only read
    bool acceptEmpty = false;
    uint32_t permissions = 0666;  // the most the new version may grant
    uint64_t base = 0;  // where the archive starts in the file, when only read
    uint64_t length = UINT64_MAX;  // and the most bytes of it that are the archive's
};

class ArchiveFile : public SourceState {
public:
    explicit ArchiveFile(ArchivePlace place) : place_(place) {}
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
            return Fail(ZIP_ER_OPNOTSUPP);
        }
    }

private:
    // The archive as it stands, opened once; a missing one tells libzip to make a new archive.
    bool OpenForReading()
    {
        if (!reader_.IsOpen()) {
            if (!place_.existing.IsOpen()) {
                zip_error_set(Error(), ZIP_ER_READ, ENOENT);  // libzip's word for an archive to make anew
                return false;
            }
            os::FileInfo info;
            if (os::Error err = os::Duplicate(place_.existing, reader_); err || (err = os::InfoOf(reader_, info))) {
                Fail(ZIP_ER_READ, err);
                reader_ = os::Handle();
                return false;
            }
            readSize_ = std::min(info.size - std::min(info.size, place_.base), place_.length);
            mtime_ = static_cast<time_t>(info.modified.seconds);
            permissions_ = info.Permissions();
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
            size_t got = 0;
            if (const os::Error err = os::ReadAt(reader_, buffered_.data(), want, place_.base + readAt_, got)) {
                buffered_.clear();
                return Fail(ZIP_ER_READ, err);
            }
            buffered_.resize(got);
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
        size_t got = 0;
        if (const os::Error err = os::ReadAt(reader_, data, n, place_.base + readAt_, got))
            return Fail(ZIP_ER_READ, err);
        readAt_ += got;
        return static_cast<zip_int64_t>(got);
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
        if (!place_.newVersion)
            return Fail(ZIP_ER_RDONLY);
        // An archive being changed keeps its permissions, or loses some; a new one gets the umask's, or fewer.
        const uint32_t permissions = (reader_.IsOpen() ? permissions_ : 0666) & place_.permissions;
        if (const os::Error err = place_.newVersion->Create(permissions))
            return Fail(ZIP_ER_TMPOPEN, err);
        const os::Handle& writer = place_.newVersion->File();
        writer_ = &writer;
        if (const os::Error err = reader_.IsOpen() ? os::SetPermissions(writer, permissions) : os::Error()) {
            Discard();
            return Fail(ZIP_ER_TMPOPEN, err);
        }
        if (keep > 0) {
            if (const os::Error err = os::CopyRange(reader_, writer, keep)) {
                Discard();
                return Fail(ZIP_ER_WRITE, err);
            }
            writeAt_ = pendingAt_ = handedOver_ = keep;
            os::StartWriteback(writer, 0, keep);
        }
        try {
            behind_ = std::make_unique<WriteBehind>(writer, keep);
        } catch (const std::bad_alloc&) {
            Discard();
            return Fail(ZIP_ER_MEMORY);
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
        // Over what is pending (a header libzip went back to), then after it: appended, not cleared first.
        const size_t over = std::min(n, pending_.size() - at);
        std::memcpy(pending_.data() + at, data, over);
        pending_.insert(pending_.end(), data + over, data + n);
        writeAt_ += n;
        if (pending_.size() >= WriteRun && !HandOver())
            return -1;
        return static_cast<zip_int64_t>(n);
    }

    // Hands the pending run over to be written to the file.
    bool HandOver()
    {
        if (pending_.empty())
            return true;
        const uint64_t end = pendingAt_ + pending_.size();
        if (const os::Error err = behind_->Hand(pending_, pendingAt_)) {
            Fail(ZIP_ER_WRITE, err);
            return false;
        }
        handedOver_ = std::max(handedOver_, end);
        pending_.reserve(WriteRun);
        return true;
    }

    // The new version is complete, every byte written: its file is the caller's to check and put in place.
    zip_int64_t Commit()
    {
        if (!HandOver())
            return -1;
        if (const os::Error err = behind_->Drain())
            return Fail(ZIP_ER_WRITE, err);
        behind_.reset();
        writer_ = nullptr;
        reader_ = os::Handle();
        buffered_.clear();
        return 0;
    }

    void Discard()
    {
        behind_.reset();  // its thread is through with the file before it is given up
        if (writer_)
            place_.newVersion->Abandon();
        writer_ = nullptr;
        pending_.clear();
        pendingAt_ = handedOver_ = writeAt_ = 0;
    }

    ArchivePlace place_;
    os::Handle reader_;
    uint64_t readSize_ = 0, readAt_ = 0;
    std::vector<unsigned char> buffered_;  // the file's bytes from `bufferedAt_`
    uint64_t bufferedAt_ = 0;
    time_t mtime_ = 0;
    uint32_t permissions_ = 0;
    const os::Handle* writer_ = nullptr;  // the new version's file while it is written
    std::vector<unsigned char> pending_;
    uint64_t pendingAt_ = 0;  // where the pending run goes in the file
    uint64_t handedOver_ = 0;  // the end of what was handed over to be written to the file
    uint64_t writeAt_ = 0;
    std::unique_ptr<WriteBehind> behind_;  // while the new version is written
};

zip_t* OpenArchive(ArchivePlace place, int flags, int* error)
{
    zip_error_t failure;
    zip_error_init(&failure);
    auto* state = new ArchiveFile(place);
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

zip_t* OpenArchiveReading(const os::Handle& file, int* error, uint64_t start, uint64_t length)
{
    ArchivePlace place {file};
    place.base = start;
    place.length = length;
    return OpenArchive(place, ZIP_RDONLY, error);
}

Archive ReadArchive(const os::Handle& file, std::string& reason)
{
    int error = 0;
    Archive archive(OpenArchiveReading(file, &error), zip_discard);
    if (!archive)
        reason = ZipErrorText(error);
    return archive;
}

zip_t* OpenArchiveUpdate(const os::Handle& existing, NewVersion& newVersion, bool acceptEmpty, int flags, int* error,
                         std::uint32_t permissions)
{
    return OpenArchive({existing, &newVersion, acceptEmpty, permissions}, flags, error);
}
