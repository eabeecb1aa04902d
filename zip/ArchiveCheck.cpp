#include "zip/ArchiveCheck.h"

#include "failure/Failure.h"
#include "os/Error.h"
#include "os/Files.h"
#include "os/System.h"
#include "zip/ArchiveFile.h"
#include "zip/ArchiveWalk.h"
#include "zip/DataCheck.h"
#include "zip/SecondReader.h"
#include "zip/ZipErrorText.h"
#include "zip/ZipRecords.h"

#include <cstring>
#include <functional>
#include <future>  // IWYU pragma: no_include <cxxabi.h>
#include <memory>
#include <new>
#include <optional>
#include <set>
#include <system_error>
#include <utility>
#include <vector>
#include <zip.h>

namespace {

std::string At(uint64_t offset)
{
    return " at offset " + std::to_string(offset);
}

// An entry in a method other than store and deflate, decoded through libzip, which checks its CRC:
// "" or why it does not decode.
std::string CheckThroughLibzip(zip_t* archive, zip_uint64_t index)
{
    ZipFile file(zip_fopen_index(archive, index, 0), zip_fclose);
    if (!file)
        return ZipErrorText(zip_get_error(archive));
    std::vector<unsigned char> buffer(1u << 20);
    zip_int64_t n;
    while ((n = zip_fread(file.get(), buffer.data(), buffer.size())) > 0) {}
    return n < 0 ? ZipErrorText(zip_file_get_error(file.get())) : "";
}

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

Finding CompareWithLibzip(const Subject& subject, const ZipRecords& records, const std::string& shown,
                          std::map<std::string, uint64_t>& sizes);

// Whether libzip cannot decode the entry (encryption, a method it lacks): the second reader may.
bool BeyondLibzip(const ZipEntryRecord& record)
{
    return record.Encrypted() || !zip_compression_method_supported(record.method, 0);
}

// Runs `work` on a thread of its own where one can be had, else here and now.
template <typename Result, typename Work> std::future<Result> Beside(Work work)
{
    try {
        return std::async(std::launch::async, work);
    } catch (const std::system_error&) {
        std::promise<Result> done;
        done.set_value(work());
        return done.get_future();
    }
}

// Every entry against its records and its data against its size and CRC. libzip reads the directory
// once, and its view of each entry is compared with the records, while the data is read where the
// records say and decoded side by side on every core; once libzip is through, `alongside` runs too
// (one reading of the directory held at a time). An entry it cannot check is noted, and the others
// go on; damage ends the check.
Finding CheckData(const Subject& subject, const ZipRecords& records, const std::string& shown,
                  std::map<std::string, uint64_t>& sizes, const std::function<void()>& alongside)
{
    std::vector<size_t> decoded;  // stored or deflated: decoded here
    for (size_t i = 0; i < records.entries.size(); ++i)
        if (const ZipEntryRecord& record = records.entries[i];
            !BeyondLibzip(record) && (record.method == ZIP_CM_STORE || record.method == ZIP_CM_DEFLATE))
            decoded.push_back(i);
    std::future<std::optional<DataFault>> data;
    try {
        data = Beside<std::optional<DataFault>>([&] { return CheckEntryData(subject.read, records, decoded, os::CpuCount()); });
    } catch (const std::bad_alloc&) {
        return {Found::Damage, "Cannot check the archive " + shown + ": out of memory"};
    }
    Finding found = CompareWithLibzip(subject, records, shown, sizes);
    if (found.found != Found::Damage)
        alongside();
    std::optional<DataFault> fault;
    try {
        fault = data.get();
    } catch (const std::bad_alloc&) {
        return {Found::Damage, "Cannot check the archive " + shown + ": out of memory"};
    }
    if (found.found == Found::Damage || !fault)
        return found;
    const ZipEntryRecord& record = records.entries[fault->entry];
    return {Found::Damage, "The entry " + ShownName(record.name) + " of the archive " + shown + " is damaged: " + fault->reason +
                               At(record.localHeader)};
}

// libzip's view of every entry against the records, read once; the entries only it decodes (a
// method other than store and deflate) decoded through it.
Finding CompareWithLibzip(const Subject& subject, const ZipRecords& records, const std::string& shown,
                          std::map<std::string, uint64_t>& sizes)
{
    int error = 0;
    const Archive archive(subject.open(records.shift, &error), zip_discard);
    if (!archive)
        return {Found::Damage, "The archive " + shown + " is damaged: libzip cannot read it: " + ZipErrorText(error)};
    const auto count = static_cast<zip_uint64_t>(zip_get_num_entries(archive.get(), 0));
    if (count != records.entries.size())
        return {Found::Damage, "The archive " + shown + " is damaged: libzip finds " + std::to_string(count) +
                                   " entries in it, other readers " + std::to_string(records.entries.size())};
    const auto entryOf = [&shown](const ZipEntryRecord& record) {
        return "The entry " + ShownName(record.name) + " of the archive " + shown;
    };
    Finding cannot;
    for (zip_uint64_t i = 0; i < count; ++i) {
        const ZipEntryRecord& record = records.entries[i];
        zip_stat_t st;
        if (zip_stat_index(archive.get(), i, ZIP_FL_ENC_RAW, &st) != 0)
            return {Found::Damage, "Cannot check the archive " + shown + ": " + ZipErrorText(zip_get_error(archive.get()))};
        if (const std::string differs = LibzipReadsOtherwise(st, record); !differs.empty())
            return {Found::Damage, entryOf(record) + " is damaged: " + differs};
        sizes[st.name] = st.size;
        if (BeyondLibzip(record)) {
            cannot.found = Found::CannotCheck;
            cannot.uncheckable.push_back(i);
        } else if (record.method != ZIP_CM_STORE && record.method != ZIP_CM_DEFLATE) {
            if (const std::string reason = CheckThroughLibzip(archive.get(), i); !reason.empty())
                return {Found::Damage, entryOf(record) + " is damaged: " + reason + At(record.localHeader)};
        }
    }
    if (cannot.found == Found::CannotCheck)
        cannot.text = CannotCheck(records.entries[cannot.uncheckable.front()], shown);
    return cannot;
}

// The records, the data and the second reader, each in turn; with `deep`, the second reader decodes
// every entry too.
Finding Judge(const Subject& subject, const ZipRecords& records, const std::string& shown, bool deep,
              std::map<std::string, uint64_t>& sizes)
{
    if (!records.damage.empty())
        return {Found::Damage, "The archive " + shown + " is damaged: " + records.damage, {}};
    // libarchive knows no archive without entries; there is nothing in one to read otherwise.
    // It decodes what libzip cannot, and with `deep` every entry; it reads beside the data's check.
    SecondReading second;
    Finding found = CheckData(subject, records, shown, sizes, [&] {
        if (!records.entries.empty())
            second = ReadWithSecondReader(subject.read, subject.size, records,
                                          [&](size_t i) { return deep || BeyondLibzip(records.entries[i]); });
    });
    if (found.found == Found::Damage)
        return found;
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
                size_t got = 0;
                return !os::ReadAt(file, data, n, at, got) && got == n;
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
    if (os::InfoOf(file, info))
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
    if (const os::Error err = os::InfoOf(file, info))
        return "Cannot check the archive " + shown + ": " + err.Text();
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
    if (const os::Error err = os::InfoOf(file, info))
        return {Verdict::Unreadable, err.Text(), ""};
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
