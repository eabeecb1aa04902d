#include "zip/ArchiveCheck.h"

#include "failure/Failure.h"
#include "os/Error.h"
#include "os/Files.h"
#include "os/System.h"
#include "source/WorkerPool.h"
#include "zip/ArchiveFile.h"
#include "zip/ArchiveWalk.h"
#include "zip/DataCheck.h"
#include "zip/SecondReader.h"
#include "zip/ZipErrorText.h"
#include "zip/ZipRecords.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <exception>
#include <functional>
#include <future>  // IWYU pragma: no_include <cxxabi.h>
#include <memory>
#include <mutex>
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

// An empty Finding means nothing was found. The constructor lets the functions below return a
// result as a braced list, with the entry indices left out where they do not matter.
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

// Encryption is named first: an encrypted entry gets that reason even where its method is
// unsupported too.
std::string CannotCheck(const ZipEntryRecord& record, const std::string& shown)
{
    return "The entry " + ShownName(record.name) + " of the archive " + shown + " cannot be checked: " +
           (record.Encrypted() ? std::string("it is encrypted")
                               : "its method, " + MethodName(record.method) + ", is one this program cannot decode");
}

// The archive a check reads: its bytes, and libzip opened on them where the records start.
struct Subject {
    // Fills the whole request or returns false; there is no partial read.
    ReadBytes read;
    uint64_t size = 0;
    // Each call gives a new libzip handle, which the caller must discard. The readers depend on
    // this, since a zip_t must not be used by several threads at once.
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

// The second reader's part in a check: `read(share)` for each of `shares` (0 or 1 without a pool),
// and whether they go beside the data's decoding, on a pool's threads, or after it on this one.
struct SecondReaders {
    std::function<void(size_t share)> read;
    size_t shares = 0;
    bool beside = false;
};

// A central directory up to this size is read by libzip and by the second reader at once; a larger
// one by each in turn, so that one reading of it is held at a time.
constexpr uint64_t SmallDirectory = 4u << 20;

// Every entry against its records and its data against its size and CRC. libzip reads the directory
// once, and its view of each entry is compared with the records, while the data is read where the
// records say and decoded side by side on every core; the second reader reads beside libzip, or
// once libzip is through where the directory is large. Without a pool, the data is decoded on
// threads of its own beside the rest; on `pool` (one layer judged among many), after libzip, on the
// pool's threads, beside the second reader's shares or before them. An entry it cannot check is
// noted, and the others go on; damage ends the check.
Finding CheckData(const Subject& subject, const ZipRecords& records, const std::string& shown,
                  std::map<std::string, uint64_t>& sizes, const SecondReaders& second, WorkerPool* pool)
{
    std::vector<size_t> decoded;  // stored or deflated: decoded here
    for (size_t i = 0; i < records.entries.size(); ++i)
        if (const ZipEntryRecord& record = records.entries[i];
            !BeyondLibzip(record) && (record.method == ZIP_CM_STORE || record.method == ZIP_CM_DEFLATE))
            decoded.push_back(i);
    std::optional<DataFault> fault;
    Finding found;
    try {
        if (!pool) {
            std::future<std::optional<DataFault>> data =
                Beside<std::optional<DataFault>>([&] { return CheckEntryData(subject.read, records, decoded, os::CpuCount()); });
            std::future<bool> secondRead;
            const bool small = records.centralEnd - records.centralStart <= SmallDirectory;
            if (small && second.shares > 0)
                secondRead = Beside<bool>([&] {
                    second.read(0);
                    return true;
                });
            found = CompareWithLibzip(subject, records, shown, sizes);
            if (!small && found.found != Found::Damage && second.shares > 0)
                second.read(0);
            if (secondRead.valid())
                secondRead.get();
            fault = data.get();
        } else {
            found = CompareWithLibzip(subject, records, shown, sizes);
            if (found.found == Found::Damage)
                return found;
            if (second.beside) {
                pool->ForEach(second.shares + 1, [&](size_t i, unsigned) {
                    if (i < second.shares)
                        second.read(i);
                    else
                        fault = CheckEntryData(subject.read, records, decoded, *pool);
                });
            } else {
                fault = CheckEntryData(subject.read, records, decoded, *pool);
                for (size_t k = 0; k < second.shares && !fault; ++k)
                    second.read(k);
            }
        }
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

// A layer whose second reading decodes this much goes beside its data's decoding, in shares of
// about this much.
constexpr uint64_t ShareBytes = 16u << 20;

// How many second readers share the decoding of a layer on `threads`: one for each ShareBytes it
// decodes, and few enough that each reading the whole central directory costs little beside it.
size_t SecondShares(const ZipRecords& records, uint64_t decoding, unsigned threads)
{
    constexpr size_t EntriesRead = 50'000;  // by the readers together, each reading every one
    if (records.entries.empty())
        return 0;  // libarchive knows no archive without entries; there is nothing in one to read otherwise
    const size_t most = std::max<size_t>(1, EntriesRead / records.entries.size());
    return std::clamp<size_t>(static_cast<size_t>(decoding / ShareBytes), 1, std::min<size_t>(threads, most));
}

// Which of `shares` readers decodes each entry (by index) that `decodes`: runs of entries in the
// order of their data, of about equal size.
std::vector<size_t> ShareOut(const ZipRecords& records, const std::function<bool(size_t)>& decodes, size_t shares,
                             uint64_t decoding)
{
    std::vector<size_t> order(records.entries.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return records.entries[a].localHeader < records.entries[b].localHeader; });
    std::vector<size_t> share(records.entries.size(), 0);
    uint64_t before = 0;
    for (const size_t i : order) {
        if (!decodes(i))
            continue;
        share[i] = std::min<size_t>(shares - 1, static_cast<size_t>(before / std::max<uint64_t>(1, decoding / shares)));
        before += records.entries[i].size;
    }
    return share;
}

// The readings of several second readers as one: what the earliest to find something amiss found,
// and the entries each decoded.
SecondReading Together(std::vector<SecondReading>& readings)
{
    SecondReading together;
    size_t earliest = SIZE_MAX;
    for (SecondReading& reading : readings) {
        if (!reading.amiss.empty() && reading.amissAt < earliest) {
            earliest = reading.amissAt;
            together.amiss = reading.amiss;
            together.amissAt = reading.amissAt;
        }
        together.decoded.merge(reading.decoded);
    }
    return together;
}

// The records, the data and the second reader, each in turn; with `deep`, the second reader decodes
// every entry too. On `pool`, the second reader's decoding of a large layer is shared out among
// several, each listing every entry and decoding its share.
Finding Judge(const Subject& subject, const ZipRecords& records, const std::string& shown, bool deep,
              std::map<std::string, uint64_t>& sizes, WorkerPool* pool = nullptr)
{
    if (!records.damage.empty())
        return {Found::Damage, "The archive " + shown + " is damaged: " + records.damage, {}};
    // It decodes what libzip cannot, and with `deep` every entry.
    const auto decodes = [&](size_t i) { return deep || BeyondLibzip(records.entries[i]); };
    uint64_t decoding = 0;
    for (size_t i = 0; i < records.entries.size(); ++i)
        decoding += decodes(i) ? records.entries[i].size : 0;
    const size_t shares = pool ? SecondShares(records, decoding, pool->Size()) : std::min<size_t>(records.entries.size(), 1);
    const std::vector<size_t> share = shares > 1 ? ShareOut(records, decodes, shares, decoding) : std::vector<size_t>();
    std::vector<SecondReading> readings(shares);
    const SecondReaders second {[&](size_t k) {
                                    readings[k] = ReadWithSecondReader(subject.read, subject.size, records, [&](size_t i) {
                                        return decodes(i) && (share.empty() || share[i] == k);
                                    });
                                },
                                shares, decoding >= ShareBytes};
    Finding found = CheckData(subject, records, shown, sizes, second, pool);
    if (found.found == Found::Damage)
        return found;
    const SecondReading reading = Together(readings);
    if (!reading.amiss.empty())
        return {Found::Damage,
                "The archive " + shown + " is damaged: " + SecondReaderName() + " reads it otherwise: " + reading.amiss,
                {}};
    // An entry libzip cannot decode and the second reader decoded whole is checked all the same.
    std::erase_if(found.uncheckable, [&](size_t i) { return reading.decoded.contains(i); });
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

constexpr size_t NoSpot = SIZE_MAX;

// What the check of an archive came to, in the order the walk came to it: a layer judged (on the
// pool's threads, perhaps still), or one the walk did not read.
struct Spot {
    Finding finding;
    bool tooDeep = false;
    std::exception_ptr failure;
    WalkBudget::Spent spent;  // what the walk had spent when it came here
};

// The check of one archive and the archives inside it.
struct Checked {
    std::shared_ptr<const os::Handle> file;
    std::string shown;
    ArchiveChecks::Done done;
    std::optional<ArchiveVerdict> verdict;  // one known before any walk
    std::deque<Spot> spots;
    std::atomic<size_t> firstDamage = NoSpot;  // the earliest spot found damaged so far
    size_t out = 0;  // its layers still being judged
    bool walked = false;
    WalkBudget::Spent end;  // what was spent when its walk ended
    std::string notZip, extraBytes;
};

// What a layer still being judged holds, counted against the walk's limits of what is held at once.
struct Holds {
    uint64_t memory = 0, entries = 0, directory = 0, spools = 0;
};

}  // namespace

class ArchiveChecks::Impl {
public:
    Impl(WalkBudget& budget, unsigned cores, Judging beforeJudging)
        : budget_(budget), beforeJudging_(std::move(beforeJudging)),
          mostOut_(size_t {8} * std::clamp(cores, 1u, MostCheckThreads)), pool_(std::clamp(cores, 1u, MostCheckThreads))
    {
        budget_.BeforeEnd([this] { return Settle(); });
    }

    ~Impl()
    {
        budget_.BeforeEnd(nullptr);
        WaitUntil([] { return false; });
    }

    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;

    void Check(std::shared_ptr<const os::Handle> file, const std::string& shown, Done done);
    void Finish();

    WalkBudget& Budget() { return budget_; }
    // Judges the layer on the pool's threads, once what is out leaves room for it.
    void Judge(Checked& archive, const ArchiveLayer& layer, const std::string& shown);
    // A layer the walk did not read.
    void Found(Checked& archive, Finding finding, bool tooDeep = false);

private:
    // Every archive whose walk is through and whose layers are judged, in order, gets its verdict.
    void HandOn();
    ArchiveVerdict VerdictOf(const Checked& archive);
    // Before a spend ends the walk: every check out is waited for; whether the archive in hand ends anyway.
    bool Settle();
    bool Fits(const Holds& more) const;
    // Judges the layers posted and not yet taken, the last first, until `enough` or none is out.
    void WaitUntil(const std::function<bool()>& enough);
    void Judged(Checked& archive, size_t spot, Finding found, const std::exception_ptr& failure, const Holds& held);

    WalkBudget& budget_;
    const Judging beforeJudging_;
    std::deque<std::unique_ptr<Checked>> checks_;  // in the order they came, those not handed on
    Checked* walking_ = nullptr;
    std::mutex mutex_;
    std::condition_variable judged_;
    size_t out_ = 0;
    const size_t mostOut_;  // layers out at once: enough that the threads never wait for the walk
    Holds held_;  // by the layers out
    WorkerPool pool_;  // the last to go: its threads are done before the rest is
};

namespace {

// The check of one archive and the archives inside it, layer by layer as the walk opens them, each
// judged beside the walk; damage found ends it.
class Verifier : public WalkVisitor {
public:
    Verifier(ArchiveChecks::Impl& checks, Checked& archive) : checks_(checks), archive_(archive) {}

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
            archive_.extraBytes = layer.Records().ExtraBytes();
        uint64_t bytes = 0;
        for (const ZipEntryRecord& entry : layer.Records().entries)
            bytes += entry.size;
        if (inside && !checks_.Budget().Spend(WalkBudget::Bytes, bytes))
            return;
        checks_.Judge(archive_, layer, Shown(layer.Path()));
    }

    void Entry(const ArchiveLayer&, std::size_t) override {}

    void NotRead(const std::vector<std::string>& path, const Unread& why) override
    {
        const std::string archive = "The archive " + Shown(path);
        switch (why.kind) {
        case Unread::NotZip:
            if (path.size() == 1)
                archive_.notZip = why.reason;
            else
                checks_.Found(archive_, {Found::Damage, archive + " is no Zip archive: " + why.reason});
            return;
        case Unread::Damaged:
            return checks_.Found(archive_, {Found::Damage, archive + " is damaged: " + why.reason});
        case Unread::TooDeep:
            return checks_.Found(archive_, {Found::CannotCheck, archive + " cannot be checked: " + why.reason}, true);
        case Unread::CannotRead:
            break;
        }
        checks_.Found(archive_, {Found::CannotCheck, archive + " cannot be checked: " + why.reason});
    }

    // libzip's refusal is damage unless the records show nothing a reader could take amiss (a comment
    // that runs past the end of the file, which 7-Zip refuses too) and the second reader reads every
    // entry whole, and alike: then it is libzip's own, and the archive one the program cannot read back.
    void LibzipRefuses(const Refusal& refusal) override
    {
        const std::string archive = "The archive " + Shown(refusal.path);
        if (refusal.records.commentMissing > 0 || !SecondReaderRefuses(refusal).empty())
            return checks_.Found(archive_, {Found::Damage, archive + " is damaged: " + refusal.reason});
        checks_.Found(archive_, {Found::CannotCheck, archive + " cannot be checked: " + refusal.reason + "; " +
                                                         SecondReaderName() + " reads every entry of it whole"});
    }

    bool GoOn() const override { return archive_.firstDamage == NoSpot; }

private:
    std::string Shown(const std::vector<std::string>& path) const
    {
        std::string shown = archive_.shown;
        for (size_t k = 1; k < path.size(); ++k)
            shown += " > " + ShownName(path[k]);
        return shown;
    }

    ArchiveChecks::Impl& checks_;
    Checked& archive_;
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
    ArchiveVerdict verdict;
    ArchiveChecks checks(budget, 1);  // one thread: each layer judged as the walk comes to it
    checks.Check(std::shared_ptr<const os::Handle>(&file, [](const os::Handle*) {}), shown,
                 [&verdict](const ArchiveVerdict& found) { verdict = found; });
    checks.Finish();
    return verdict;
}

void ArchiveChecks::Impl::Check(std::shared_ptr<const os::Handle> file, const std::string& shown, Done done)
{
    HandOn();
    Checked& archive = *checks_.emplace_back(std::make_unique<Checked>());
    archive.file = std::move(file);
    archive.shown = shown;
    archive.done = std::move(done);
    os::FileInfo info;
    if (const os::Error err = os::InfoOf(*archive.file, info)) {
        archive.verdict = ArchiveVerdict {Verdict::Unreadable, err.Text(), ""};
    } else {
        Verifier verifier(*this, archive);
        walking_ = &archive;
        try {
            WalkArchive(*archive.file, shown, info, budget_, verifier);
        } catch (...) {
            walking_ = nullptr;
            throw;
        }
        walking_ = nullptr;
    }
    archive.end = budget_.SpentNow();
    archive.walked = true;
    HandOn();
}

void ArchiveChecks::Impl::Finish()
{
    WaitUntil([] { return false; });
    HandOn();
}

void ArchiveChecks::Impl::WaitUntil(const std::function<bool()>& enough)
{
    std::unique_lock lock(mutex_);
    while (out_ > 0 && !enough()) {
        lock.unlock();
        const bool ran = pool_.RunPosted();
        lock.lock();
        if (!ran)
            judged_.wait(lock, [&] { return out_ == 0 || enough(); });
    }
}

bool ArchiveChecks::Impl::Fits(const Holds& more) const
{
    const WalkLimits& limits = budget_.Limits();
    return out_ == 0 || (out_ < mostOut_ && held_.memory + more.memory <= limits.memory &&
                         held_.entries + more.entries <= limits.heldEntries &&
                         held_.directory + more.directory <= limits.heldDirectory && held_.spools + more.spools <= 1);
}

void ArchiveChecks::Impl::Judge(Checked& archive, const ArchiveLayer& layer, const std::string& shown)
{
    const ArchiveBytes& bytes = layer.Bytes();
    const ZipRecords& records = layer.Records();
    const Holds holds {bytes.InMemory() ? bytes.Size() : 0, records.entries.size(), records.centralEnd - records.centralStart,
                       bytes.Spooled() ? 1u : 0u};
    // While what is out leaves no room, this thread judges what is posted itself.
    WaitUntil([&] { return Fits(holds); });
    size_t spot = 0;
    {
        const std::lock_guard lock(mutex_);
        ++out_;
        ++archive.out;
        held_.memory += holds.memory;
        held_.entries += holds.entries;
        held_.directory += holds.directory;
        held_.spools += holds.spools;
        spot = archive.spots.size();
        archive.spots.emplace_back().spent = budget_.SpentNow();
    }
    pool_.Post([this, &archive, spot, bytes, records, shown, holds] {
        Finding found;
        std::exception_ptr failure;
        if (archive.firstDamage > spot) {  // else the check ends before this layer
            try {
                if (beforeJudging_)
                    beforeJudging_(shown);
                const Subject subject {bytes.Reader(), bytes.Size(),
                                       [&bytes](uint64_t start, int* error) { return bytes.OpenZip(start, error); }};
                std::map<std::string, uint64_t> sizes;
                found = ::Judge(subject, records, shown, true, sizes, &pool_);
            } catch (...) {
                failure = std::current_exception();
            }
        }
        Judged(archive, spot, std::move(found), failure, holds);
    });
}

void ArchiveChecks::Impl::Judged(Checked& archive, size_t spot, Finding found, const std::exception_ptr& failure,
                                 const Holds& held)
{
    const std::lock_guard lock(mutex_);
    if ((found.found == Found::Damage || failure) && spot < archive.firstDamage)
        archive.firstDamage = spot;
    Spot& at = archive.spots[spot];
    at.finding = std::move(found);
    at.failure = failure;
    --archive.out;
    --out_;
    held_.memory -= held.memory;
    held_.entries -= held.entries;
    held_.directory -= held.directory;
    held_.spools -= held.spools;
    judged_.notify_all();  // under the lock: once out_ is 0, nothing of this is touched again
}

void ArchiveChecks::Impl::Found(Checked& archive, Finding finding, bool tooDeep)
{
    const std::lock_guard lock(mutex_);
    const size_t spot = archive.spots.size();
    if (finding.found == Found::Damage && spot < archive.firstDamage)
        archive.firstDamage = spot;
    Spot& at = archive.spots.emplace_back();
    at.finding = std::move(finding);
    at.tooDeep = tooDeep;
    at.spent = budget_.SpentNow();
}

bool ArchiveChecks::Impl::Settle()
{
    WaitUntil([] { return false; });
    HandOn();
    // What the walk in hand spends past its damage is given back with its verdict.
    return walking_ && walking_->firstDamage != NoSpot;
}

void ArchiveChecks::Impl::HandOn()
{
    while (!checks_.empty()) {
        Checked& archive = *checks_.front();
        {
            const std::lock_guard lock(mutex_);
            if (!archive.walked || archive.out > 0)
                return;
        }
        const ArchiveVerdict verdict = VerdictOf(archive);
        const Done done = std::move(archive.done);
        checks_.pop_front();
        done(verdict);
    }
}

// The verdict of an archive once all is known: its spots taken in order, as one check after another
// would have found them, up to the first damage, which would have ended its walk there.
ArchiveVerdict ArchiveChecks::Impl::VerdictOf(const Checked& archive)
{
    if (archive.verdict)
        return *archive.verdict;
    Finding found;
    bool stopped = false;
    for (const Spot& spot : archive.spots) {
        if (spot.failure)
            std::rethrow_exception(spot.failure);
        stopped = stopped || spot.tooDeep;
        if (spot.finding.found > found.found)
            found = spot.finding;
        if (found.found == Found::Damage) {
            budget_.GiveBack(spot.spent, archive.end);
            return {Verdict::Damaged, found.text, ""};
        }
    }
    if (stopped)
        return {Verdict::Stopped, found.text, ""};
    if (budget_.Over())
        return {Verdict::Stopped, "The check of the archive " + archive.shown + " stopped: " + budget_.Exceeded(), ""};
    if (!archive.notZip.empty())
        return {Verdict::NotZip, archive.notZip, ""};
    if (found.found == Found::CannotCheck)
        return {Verdict::CannotCheck, found.text, ""};
    return {Verdict::Ok, "", archive.extraBytes};
}

ArchiveChecks::ArchiveChecks(WalkBudget& budget, unsigned cores, Judging beforeJudging)
    : impl_(std::make_unique<Impl>(budget, cores, std::move(beforeJudging)))
{
}

ArchiveChecks::~ArchiveChecks() = default;

void ArchiveChecks::Check(std::shared_ptr<const os::Handle> file, const std::string& shown, Done done)
{
    impl_->Check(std::move(file), shown, std::move(done));
}

void ArchiveChecks::Finish()
{
    impl_->Finish();
}

std::map<std::string, uint64_t> FlushAndVerifyArchive(const std::function<void()>& flush, const os::Handle& file,
                                                      const std::string& shown)
{
    // Should the check throw, this future's destructor still waits for the flush, so flush does
    // not outlive the call.
    std::future<void> flushing;
    try {
        // launch::async demands a thread; the default policy could put the flush off until get(),
        // after the check.
        flushing = std::async(std::launch::async, flush);
    } catch (const std::system_error&) {
        flush();  // no thread to spare: flushed first
    }
    std::map<std::string, uint64_t> sizes;
    const std::string damage = CheckArchive(file, shown, sizes);
    // Not valid when the flush already ran in the catch above. Collected before damage is looked
    // at, so a failed flush is reported in preference to what the check found.
    if (flushing.valid())
        flushing.get();  // raises the flush's failure
    if (!damage.empty())
        throw Failure(damage);
    return sizes;
}
