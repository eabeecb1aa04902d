#include "zip/ArchiveCheck.h"

#include "deflate/EntryDecoder.h"
#include "failure/Failure.h"
#include "os/Files.h"
#include "os/System.h"
#include "zip/ArchiveFile.h"
#include "zip/ArchiveWalk.h"
#include "zip/SecondReader.h"
#include "zip/ZipErrorText.h"
#include "zip/ZipRecords.h"

#include <algorithm>
#include <atomic>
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
        if (const std::string differs = LibzipReadsOtherwise(st, record); !differs.empty())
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
// every entry too.
Finding Judge(const Subject& subject, const ZipRecords& records, const std::string& shown, bool deep,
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

// Why the second reader would read an archive libzip refuses: "" when it reads every entry whole
// alike, which makes the refusal libzip's own.
std::string SecondReaderRefuses(const WalkVisitor::Refusal& refusal)
{
    const ZipRecords& records = refusal.records;
    if (records.entries.empty() || SecondReaderName()[0] == '\0')
        return "no other reader reads it";
    const SecondReading second =
        ReadWithSecondReader(refusal.bytes.Reader(), refusal.bytes.Size(), records, [](size_t) { return true; });
    if (!second.amiss.empty())
        return second.amiss;
    for (size_t i = 0; i < records.entries.size(); ++i)
        if (!second.decoded.contains(i))
            return "it cannot decode the entry " + ShownName(records.entries[i].name);
    return "";
}

// The check of one archive and the archives inside it, layer by layer as the walk opens them: the
// worst of what it finds counts, and damage ends it.
class Verifier : public WalkVisitor {
public:
    Verifier(const std::string& shown, WalkBudget& budget) : shown_(shown), budget_(budget) {}

    ArchiveVerdict Verdict() const
    {
        if (found_.found == Found::Damage)
            return {Verdict::Damaged, found_.text, ""};
        if (stopped_)
            return {Verdict::Stopped, found_.text, ""};
        if (budget_.Over())
            return {Verdict::Stopped, "The check of the archive " + shown_ + " stopped: " + budget_.Exceeded(), ""};
        if (!notZip_.empty())
            return {Verdict::NotZip, notZip_, ""};
        if (found_.found == Found::CannotCheck)
            return {Verdict::CannotCheck, found_.text, ""};
        return {Verdict::Ok, "", extraBytes_};
    }

    bool Wants(const Candidate& candidate) override
    {
        if (!candidate.holder)
            return true;
        const ZipEntryRecord& record = candidate.holder->Records().entries[candidate.index];
        return !record.Encrypted() && zip_compression_method_supported(record.method, 0);  // else named already
    }

    void Entered(const ArchiveLayer& layer) override
    {
        const bool inside = layer.Path().size() > 1;
        if (!inside)
            extraBytes_ = layer.Records().ExtraBytes();
        uint64_t bytes = 0;
        for (const ZipEntryRecord& entry : layer.Records().entries)
            bytes += entry.size;
        if (inside && !budget_.Spend(WalkBudget::Bytes, bytes))
            return;
        const Subject subject {layer.Bytes().Reader(), layer.Bytes().Size(),
                               [&layer](uint64_t start, int* error) { return layer.Bytes().OpenZip(start, error); }};
        std::map<std::string, uint64_t> sizes;
        Worse(Judge(subject, layer.Records(), Shown(layer.Path()), true, sizes));
    }

    void Entry(const ArchiveLayer&, std::size_t) override {}

    void NotRead(const std::vector<std::string>& path, const Unread& why) override
    {
        const std::string archive = "The archive " + Shown(path);
        switch (why.kind) {
        case Unread::NotZip:
            if (path.size() == 1)
                notZip_ = why.reason;
            else
                Worse({Found::Damage, archive + " is no Zip archive: " + why.reason});
            return;
        case Unread::Damaged:
            return Worse({Found::Damage, archive + " is damaged: " + why.reason});
        case Unread::TooDeep:
            stopped_ = true;
            return Worse({Found::CannotCheck, archive + " cannot be checked: " + why.reason});
        case Unread::CannotRead:
            break;
        }
        Worse({Found::CannotCheck, archive + " cannot be checked: " + why.reason});
    }

    // libzip's refusal is damage unless the records show nothing a reader could take amiss (a comment
    // that runs past the end of the file, which 7-Zip refuses too) and the second reader reads every
    // entry whole, and alike: then it is libzip's own, and the archive one the program cannot read back.
    void LibzipRefuses(const Refusal& refusal) override
    {
        const std::string archive = "The archive " + Shown(refusal.path);
        if (refusal.records.commentMissing > 0 || !SecondReaderRefuses(refusal).empty())
            return Worse({Found::Damage, archive + " is damaged: " + refusal.reason});
        Worse({Found::CannotCheck,
               archive + " cannot be checked: " + refusal.reason + "; " + SecondReaderName() + " reads every entry of it whole"});
    }

    bool GoOn() const override { return found_.found != Found::Damage; }

private:
    std::string Shown(const std::vector<std::string>& path) const
    {
        std::string shown = shown_;
        for (size_t k = 1; k < path.size(); ++k)
            shown += " > " + ShownName(path[k]);
        return shown;
    }

    void Worse(const Finding& finding)
    {
        if (finding.found > found_.found)
            found_ = finding;
    }

    std::string shown_;
    WalkBudget& budget_;
    Finding found_;
    std::string notZip_, extraBytes_;
    bool stopped_ = false;
};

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
    return Judge(subject, records, shown, false, sizes).text;
}

ArchiveVerdict VerifyArchive(const os::Handle& file, const std::string& shown, WalkBudget& budget)
{
    os::FileInfo info;
    if (const int err = os::InfoOf(file, info); err != 0)
        return {Verdict::Unreadable, os::ErrorText(err), ""};
    Verifier verifier(shown, budget);
    WalkArchive(file, shown, info, budget, verifier);
    return verifier.Verdict();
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
