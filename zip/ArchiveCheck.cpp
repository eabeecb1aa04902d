#include "zip/ArchiveCheck.h"

#include "deflate/EntryDecoder.h"
#include "failure/Failure.h"
#include "os/Files.h"
#include "os/System.h"
#include "zip/ArchiveFile.h"
#include "zip/SecondReader.h"
#include "zip/ZipErrorText.h"
#include "zip/ZipRecords.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>
#include <functional>
#include <future>  // IWYU pragma: no_include <cxxabi.h>
#include <memory>
#include <new>
#include <set>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>
#include <zip.h>

namespace {

using ZipFile = std::unique_ptr<zip_file_t, int (*)(zip_file_t*)>;

std::string At(uint64_t offset)
{
    return " at offset " + std::to_string(offset);
}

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

// What a check found: the worst of it counts.
enum class Found { Nothing, CannotCheck, Damage };

struct Finding {
    Finding() = default;
    Finding(Found what, std::string about, std::vector<size_t> entries = {})
        : found(what), text(std::move(about)), uncheckable(std::move(entries))
    {
    }

    Found found = Found::Nothing;
    std::string text;
    std::vector<size_t> uncheckable;  // the entries libzip cannot decode, by index
};

std::string CannotCheck(const ZipEntryRecord& record, const std::string& shown)
{
    return "The entry " + ShownName(record.name) + " of the archive " + shown + " cannot be checked: " +
           (record.Encrypted() ? std::string("it is encrypted")
                               : "its method, " + MethodName(record.method) + ", is one this program cannot decode");
}

// The archive a check reads: its bytes, and libzip opened on them where the records start.
struct Subject {
    ReadBytes read;
    uint64_t size = 0;
    std::function<zip_t*(uint64_t start, int* error)> open;
};

// Why libzip's view of entry `i` differs from the records, or "".
std::string Disagreement(const zip_stat_t& st, const ZipEntryRecord& record)
{
    // libzip shows the name a Unicode Path field gives in place of the header's, and a name only up to a NUL in it.
    const size_t nul = record.name.find('\0');
    const std::string name = st.name;
    if (name != record.name && name != record.unicodeName &&
        (nul == std::string::npos || name.substr(0, nul) != record.name.substr(0, nul)))
        return "libzip names it " + std::string(st.name);
    if (st.size != record.size || st.comp_size != record.compressedSize || st.crc != record.crc ||
        st.comp_method != record.method)
        return "libzip reads other sizes, CRC or method from it";
    return "";
}

// One reader: takes the next entry not taken until none is left. Damage stops every reader; an
// entry it cannot check is noted, and the others go on.
Finding CheckEntries(const Subject& subject, const ZipRecords& records, const std::string& shown, std::atomic<zip_uint64_t>& next,
                     std::map<std::string, uint64_t>& sizes)
{
    int error = 0;
    zip_t* archive = subject.open(records.shift, &error);
    if (!archive)
        return {Found::Damage, "The archive " + shown + " is damaged: libzip cannot read it: " + ZipErrorText(error)};
    std::unique_ptr<zip_t, void (*)(zip_t*)> closer(archive, zip_discard);
    const auto count = static_cast<zip_uint64_t>(zip_get_num_entries(archive, 0));
    if (count != records.entries.size())
        return {Found::Damage, "The archive " + shown + " is damaged: libzip finds " + std::to_string(count) +
                                   " entries in it, other readers " + std::to_string(records.entries.size())};
    EntryChecker checker(archive);
    Finding cannot;
    for (zip_uint64_t i; (i = next++) < count;) {
        const ZipEntryRecord& record = records.entries[i];
        zip_stat_t st;
        if (zip_stat_index(archive, i, ZIP_FL_ENC_RAW, &st) != 0)
            return {Found::Damage, "Cannot check the archive " + shown + ": " + zip_error_strerror(zip_get_error(archive))};
        const std::string entry = "The entry " + ShownName(record.name) + " of the archive " + shown;
        if (const std::string differs = Disagreement(st, record); !differs.empty())
            return {Found::Damage, entry + " is damaged: " + differs};
        sizes[st.name] = st.size;
        if (record.Encrypted() || !zip_compression_method_supported(record.method, 0)) {
            cannot.found = Found::CannotCheck;
            cannot.uncheckable.push_back(i);
            continue;
        }
        if (const std::string reason = checker.Check(i, st); !reason.empty())
            return {Found::Damage, entry + " is damaged: " + reason + At(record.localHeader)};
    }
    return cannot;
}

// How many readers share the entries out: one for each KiB of an average entry's data, up to the
// cores. Each reader first reads the whole central directory for itself (libzip's opening, an
// allocation or more an entry); for small entries more readers repeat that more than they gain
// decoding, and where allocations take turns between threads (Windows' heap under Wine) they wait.
unsigned ReadersFor(const ZipRecords& records)
{
    uint64_t bytes = 0;
    for (const ZipEntryRecord& entry : records.entries)
        bytes += entry.size;
    const uint64_t entries = std::max<uint64_t>(1, records.entries.size());
    const uint64_t worth = std::max<uint64_t>(1, bytes / entries / 1024);
    return static_cast<unsigned>(std::min<uint64_t>({os::CpuCount(), entries, worth}));
}

// Every entry's data against its size and CRC, on as many cores as it is worth.
Finding CheckData(const Subject& subject, const ZipRecords& records, const std::string& shown,
                  std::map<std::string, uint64_t>& sizes)
{
    const unsigned readers = std::max(1u, ReadersFor(records));
    std::vector<std::map<std::string, uint64_t>> shares(readers);
    // One slot per reader and a last one for a reader that cannot start, all made before any reader
    // writes its own: the vector never grows under them.
    std::vector<Finding> findings(readers + 1);
    std::atomic<zip_uint64_t> next = 0;
    {
        // Readers already started are joined on every way out.
        std::vector<std::jthread> threads;
        try {
            for (unsigned k = 0; k < readers; ++k)
                threads.emplace_back([&, k] {
                    try {
                        findings[k] = CheckEntries(subject, records, shown, next, shares[k]);
                    } catch (const std::bad_alloc&) {
                        findings[k] = {Found::Damage, "Cannot check the archive " + shown + ": out of memory"};
                    }
                    if (findings[k].found == Found::Damage)
                        next = UINT64_MAX / 2;  // the others stop at their next entry
                });
        } catch (const std::system_error& error) {
            next = UINT64_MAX / 2;
            findings.back() = {Found::Damage,
                               "Cannot start the check of the archive " + shown + ": " + os::ErrorText(error.code().value())};
        } catch (const std::bad_alloc&) {
            next = UINT64_MAX / 2;
            findings.back() = {Found::Damage, "Cannot start the check of the archive " + shown + ": out of memory"};
        }
    }
    for (auto& share : shares)
        sizes.merge(share);
    Finding worst;
    for (const auto& finding : findings) {
        if (finding.found > worst.found)
            worst = finding;
        if (finding.found == Found::CannotCheck && worst.found == Found::CannotCheck)
            worst.uncheckable.insert(worst.uncheckable.end(), finding.uncheckable.begin(), finding.uncheckable.end());
    }
    std::sort(worst.uncheckable.begin(), worst.uncheckable.end());
    worst.uncheckable.erase(std::unique(worst.uncheckable.begin(), worst.uncheckable.end()), worst.uncheckable.end());
    if (worst.found == Found::CannotCheck)
        worst.text = CannotCheck(records.entries[worst.uncheckable.front()], shown);
    return worst;
}

// The records, the data and the second reader, each in turn; with `deep`, the second reader decodes
// every entry too and the archives inside are checked as well.
Finding Judge(const Subject& subject, const ZipRecords& records, const std::string& shown, bool deep, int depth,
              std::map<std::string, uint64_t>& sizes);

// An archive inside an archive (a month's archive in a year's) is sound only when what it holds is.
Finding JudgeInside(const Subject& outer, const ZipRecords& records, const std::string& shown, int depth)
{
    constexpr uint64_t LargestInside = 1ull << 30;
    constexpr int DeepestInside = 4;
    int error = 0;
    Archive archive(outer.open(records.shift, &error), zip_discard);
    if (!archive)
        return {};
    Finding worst;
    for (zip_uint64_t i = 0; i < records.entries.size(); ++i) {
        const ZipEntryRecord& record = records.entries[i];
        std::string lower = record.name;
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
        if (!lower.ends_with(".zip") || record.Encrypted() || !zip_compression_method_supported(record.method, 0))
            continue;
        const std::string inside = shown + " > " + ShownName(record.name);
        if (record.size > LargestInside || depth >= DeepestInside) {
            worst = {Found::CannotCheck, "The archive " + inside + " cannot be checked: it is too large or too deep"};
            continue;
        }
        std::string bytes(static_cast<size_t>(record.size), '\0');
        ZipFile file(zip_fopen_index(archive.get(), i, 0), zip_fclose);
        if (!file || zip_fread(file.get(), bytes.data(), bytes.size()) != static_cast<zip_int64_t>(bytes.size()))
            return {Found::Damage, "Cannot read the archive " + inside};
        const Subject subject {[&bytes](void* data, size_t n, uint64_t at) {
                                   if (at > bytes.size() || n > bytes.size() - at)
                                       return false;
                                   std::memcpy(data, bytes.data() + at, n);
                                   return true;
                               },
                               bytes.size(),
                               [&bytes](uint64_t start, int* failure) -> zip_t* {
                                   zip_error_t why;
                                   zip_error_init(&why);
                                   zip_source_t* source =
                                       zip_source_buffer_create(bytes.data() + start, bytes.size() - start, 0, &why);
                                   zip_t* opened = source ? zip_open_from_source(source, ZIP_RDONLY, &why) : nullptr;
                                   if (!opened && source)
                                       zip_source_free(source);
                                   *failure = zip_error_code_zip(&why);
                                   zip_error_fini(&why);
                                   return opened;
                               }};
        const ZipRecords inner = ReadZipRecords(subject.read, subject.size);
        std::map<std::string, uint64_t> unused;
        Finding found = !inner.notZip.empty()
                            ? Finding {Found::Damage, "The archive " + inside + " is no Zip archive: " + inner.notZip}
                            : Judge(subject, inner, inside, true, depth + 1, unused);
        if (found.found == Found::Damage)
            return found;
        if (found.found > worst.found)
            worst = found;
    }
    return worst;
}

Finding Judge(const Subject& subject, const ZipRecords& records, const std::string& shown, bool deep, int depth,
              std::map<std::string, uint64_t>& sizes)
{
    if (!records.damage.empty())
        return {Found::Damage, "The archive " + shown + " is damaged: " + records.damage, {}};
    Finding found = CheckData(subject, records, shown, sizes);
    if (found.found == Found::Damage)
        return found;
    // libarchive knows no archive without entries; there is nothing in one to read otherwise.
    // It decodes what libzip could not, and with `deep` every entry.
    const std::set<size_t> undecoded(found.uncheckable.begin(), found.uncheckable.end());
    const SecondReading second =
        records.entries.empty()
            ? SecondReading()
            : ReadWithSecondReader(subject.read, subject.size, records, [&](size_t i) { return deep || undecoded.contains(i); });
    if (!second.amiss.empty())
        return {Found::Damage,
                "The archive " + shown + " is damaged: " + SecondReaderName() + " reads it otherwise: " + second.amiss,
                {}};
    // An entry libzip cannot decode and the second reader decoded whole is checked all the same.
    std::erase_if(found.uncheckable, [&](size_t i) { return second.decoded.contains(i); });
    if (found.found == Found::CannotCheck)
        found =
            found.uncheckable.empty()
                ? Finding()
                : Finding {Found::CannotCheck, CannotCheck(records.entries[found.uncheckable.front()], shown), found.uncheckable};
    if (deep) {
        Finding inside = JudgeInside(subject, records, shown, depth);
        if (inside.found > found.found)
            found = inside;
    }
    return found;
}

Subject FileSubject(const os::Handle& file, uint64_t size)
{
    return {[&file](void* data, size_t n, uint64_t at) {
                int err = 0;
                return os::ReadAt(file, data, n, at, err) == static_cast<int64_t>(n);
            },
            size, [&file](uint64_t start, int* error) { return OpenArchiveReading(file, error, start); }};
}

}  // namespace

std::string ReadDifferently(const os::Handle& file, const std::string& shown)
{
    os::FileInfo info;
    if (os::InfoOf(file, info) != 0)
        return "";  // reading it names what is wrong
    const Subject subject = FileSubject(file, info.size);
    const ZipRecords records = ReadZipRecords(WindowedReader(subject.read, subject.size), subject.size);
    if (!records.damage.empty())
        return "The archive " + shown + " is one readers could read differently: " + records.damage;
    return records.notZip.empty() && (records.BytesAfter() > 0 || records.commentMissing > 0)
               ? "The archive " + shown + " is damaged: it has bytes after its end"
               : "";
}

std::string CheckArchive(const os::Handle& file, const std::string& shown, std::map<std::string, uint64_t>& sizes)
{
    os::FileInfo info;
    if (const int err = os::InfoOf(file, info); err != 0)
        return "Cannot check the archive " + shown + ": " + os::ErrorText(err);
    const Subject subject = FileSubject(file, info.size);
    const ZipRecords records = ReadZipRecords(WindowedReader(subject.read, subject.size), subject.size);
    if (!records.notZip.empty())
        return "The archive " + shown + " is not a Zip archive: " + records.notZip;
    if (records.damage.empty() && (records.BytesAfter() > 0 || records.commentMissing > 0))
        return "The archive " + shown + " is damaged: it has bytes after its end";
    return Judge(subject, records, shown, false, 0, sizes).text;
}

ArchiveVerdict VerifyArchive(const os::Handle& file, const std::string& shown)
{
    os::FileInfo info;
    if (const int err = os::InfoOf(file, info); err != 0)
        return {Verdict::Unreadable, os::ErrorText(err), ""};
    const Subject subject = FileSubject(file, info.size);
    const ZipRecords records = ReadZipRecords(WindowedReader(subject.read, subject.size), subject.size);
    if (!records.notZip.empty())
        return {Verdict::NotZip, records.notZip, ""};
    std::map<std::string, uint64_t> sizes;
    const Finding found = Judge(subject, records, shown, true, 0, sizes);
    static const std::map<Found, Verdict> verdicts = {
        {Found::Nothing, Verdict::Ok}, {Found::CannotCheck, Verdict::CannotCheck}, {Found::Damage, Verdict::Damaged}};
    return {verdicts.at(found.found), found.text, records.damage.empty() ? records.ExtraBytes() : ""};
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
