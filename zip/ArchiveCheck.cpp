#include "zip/ArchiveCheck.h"

#include "deflate/EntryDecoder.h"
#include "failure/Failure.h"
#include "os/Files.h"
#include "os/System.h"
#include "zip/ArchiveFile.h"
#include "zip/ZipErrorText.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <future>  // IWYU pragma: no_include <cxxabi.h>
#include <memory>
#include <new>
#include <system_error>
#include <thread>
#include <vector>
#include <zip.h>

namespace {

using ZipFile = std::unique_ptr<zip_file_t, int (*)(zip_file_t*)>;

// One reader's decoders and buffer, reused from entry to entry.
class EntryChecker {
public:
    explicit EntryChecker(zip_t* archive) : archive_(archive) {}

    // "" when entry `index` decodes to its size and CRC, else why not.
    std::string Check(zip_uint64_t index, const zip_stat_t& st)
    {
        const bool deflated = st.comp_method == ZIP_CM_DEFLATE;
        if (st.comp_method != ZIP_CM_STORE && !deflated)
            return CheckThroughLibzip(index);  // libzip decodes it and checks its CRC
        ZipFile raw(zip_fopen_index(archive_, index, ZIP_FL_COMPRESSED), zip_fclose);
        if (!raw)
            return zip_error_strerror(zip_get_error(archive_));
        const ReadChunk read = [&raw](unsigned char* into, std::size_t most) { return zip_fread(raw.get(), into, most); };
        const Decoded decoded = deflated ? decoder_.Deflated(read, st.size, st.comp_size) : decoder_.Stored(read);
        if (decoded.readFailed)
            return ReadFailure(raw.get());
        if (!decoded.damage.empty())
            return decoded.damage;
        if (decoded.size != st.size)
            return "its size is wrong";
        if (decoded.crc != st.crc)
            return "CRC error";
        return "";
    }

private:
    static std::string ReadFailure(zip_file_t* file) { return zip_error_strerror(zip_file_get_error(file)); }

    std::string CheckThroughLibzip(zip_uint64_t index)
    {
        ZipFile file(zip_fopen_index(archive_, index, 0), zip_fclose);
        if (!file)
            return zip_error_strerror(zip_get_error(archive_));
        buffer_.resize(1u << 20);
        zip_int64_t n;
        while ((n = zip_fread(file.get(), buffer_.data(), buffer_.size())) > 0) {}
        return n < 0 ? ReadFailure(file.get()) : "";
    }

    zip_t* archive_;
    EntryDecoder decoder_;
    std::vector<unsigned char> buffer_;
};

// One reader: takes the next entry not taken until none is left; returns a failure or "".
std::string CheckEntries(const os::Handle& file, const std::string& shown, std::atomic<zip_uint64_t>& next,
                         std::map<std::string, uint64_t>& sizes)
{
    int error = 0;
    zip_t* archive = OpenArchiveReading(file, &error);
    if (!archive)
        return "Cannot check the archive " + shown + ": " + ZipErrorText(error);
    std::unique_ptr<zip_t, void (*)(zip_t*)> closer(archive, zip_discard);
    EntryChecker checker(archive);
    const auto count = static_cast<zip_uint64_t>(zip_get_num_entries(archive, 0));
    for (zip_uint64_t i; (i = next++) < count;) {
        zip_stat_t st;
        if (zip_stat_index(archive, i, ZIP_FL_ENC_RAW, &st) != 0)
            return "Cannot check the archive " + shown + ": " + zip_error_strerror(zip_get_error(archive));
        if (const std::string reason = checker.Check(i, st); !reason.empty())
            return std::string("The entry ") + st.name + " of the archive " + shown + " is damaged: " + reason;
        sizes[st.name] = st.size;
    }
    return "";
}

}  // namespace

std::string BytesAfterEnd(const os::Handle& file, const std::string& shown)
{
    constexpr size_t EndRecord = 22, LongestComment = 0xFFFF;
    os::FileInfo info;
    if (os::InfoOf(file, info) != 0 || info.size < EndRecord)
        return "";  // reading it names what is wrong
    const uint64_t size = info.size;
    std::vector<unsigned char> tail(static_cast<size_t>(std::min<uint64_t>(size, EndRecord + LongestComment)));
    int err = 0;
    if (os::ReadAt(file, tail.data(), tail.size(), size - tail.size(), err) != static_cast<int64_t>(tail.size()))
        return "";
    bool found = false;
    for (size_t at = tail.size() - EndRecord + 1; at-- > 0;) {
        if (tail[at] != 'P' || tail[at + 1] != 'K' || tail[at + 2] != 5 || tail[at + 3] != 6)
            continue;
        if (at + EndRecord + (tail[at + 20] | tail[at + 21] << 8) == tail.size())
            return "";
        found = true;
    }
    return found ? "The archive " + shown + " is damaged: it has bytes after its end" : "";
}

std::string CheckArchive(const os::Handle& file, const std::string& shown, std::map<std::string, uint64_t>& sizes)
{
    if (std::string junk = BytesAfterEnd(file, shown); !junk.empty())
        return junk;
    const unsigned readers = os::CpuCount();
    std::vector<std::map<std::string, uint64_t>> shares(readers);
    // One slot per reader and a last one for a reader that cannot start, all made before any reader
    // writes its own: the vector never grows under them.
    std::vector<std::string> failures(readers + 1);
    std::atomic<zip_uint64_t> next = 0;
    {
        // Readers already started are joined on every way out.
        std::vector<std::jthread> threads;
        try {
            for (unsigned k = 0; k < readers; ++k)
                threads.emplace_back([&, k] {
                    try {
                        failures[k] = CheckEntries(file, shown, next, shares[k]);
                    } catch (const std::bad_alloc&) {
                        failures[k] = "Cannot check the archive " + shown + ": out of memory";
                    }
                    if (!failures[k].empty())
                        next = UINT64_MAX / 2;  // the others stop at their next entry
                });
        } catch (const std::system_error& error) {
            next = UINT64_MAX / 2;
            failures.back() = "Cannot start the check of the archive " + shown + ": " + os::ErrorText(error.code().value());
        } catch (const std::bad_alloc&) {
            next = UINT64_MAX / 2;
            failures.back() = "Cannot start the check of the archive " + shown + ": out of memory";
        }
    }
    for (const auto& failure : failures)
        if (!failure.empty())
            return failure;
    for (auto& share : shares)
        sizes.merge(share);
    return "";
}

std::map<std::string, uint64_t> FlushAndVerifyArchive(const std::function<void()>& flush, const os::Handle& file,
                                                      const std::string& shown)
{
    std::future<void> flushing;
    try {
        flushing = std::async(std::launch::async, flush);
    } catch (const std::system_error&) {
        flush();  // no thread to spare: flushed first
    }
    std::map<std::string, uint64_t> sizes;
    const std::string damage = CheckArchive(file, shown, sizes);
    if (flushing.valid())
        flushing.get();  // raises the flush's failure
    if (!damage.empty())
        throw Failure(damage);
    return sizes;
}
