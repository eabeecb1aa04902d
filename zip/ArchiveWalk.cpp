#include "zip/ArchiveWalk.h"

#include "os/Error.h"
#include "os/Files.h"
#include "zip/ArchiveFile.h"
#include "zip/ArchiveFolders.h"
#include "zip/ZipErrorText.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <system_error>
#include <utility>

namespace {

constexpr std::size_t ReadPiece = 1u << 20;

// Where an archive decoded out of another goes when memory will not hold it: the system's temporary
// folder, or else the current one.
std::string SpoolFolder()
{
    std::error_code error;
    const std::filesystem::path folder = std::filesystem::temp_directory_path(error);
    return error ? std::string(".") : folder.string();
}

// libzip on `length` bytes of memory, read only.
zip_t* OpenZipInMemory(const char* data, std::uint64_t length, int* error)
{
    zip_error_t why;
    zip_error_init(&why);
    zip_source_t* source = zip_source_buffer_create(data, length, 0, &why);
    zip_t* archive = source ? zip_open_from_source(source, ZIP_RDONLY, &why) : nullptr;
    if (!archive && source)
        zip_source_free(source);
    *error = archive ? ZIP_ER_OK : zip_error_code_zip(&why);
    zip_error_fini(&why);
    return archive;
}

// What the archives open at once hold, taken while one more is open.
class Holding {
public:
    Holding(WalkBudget& budget, const WalkBudget::Held& more) : held_(budget.HeldNow()), more_(more)
    {
        held_.memory += more_.memory;
        held_.entries += more_.entries;
        held_.directory += more_.directory;
    }
    ~Holding()
    {
        held_.memory -= more_.memory;
        held_.entries -= more_.entries;
        held_.directory -= more_.directory;
    }
    Holding(const Holding&) = delete;
    Holding& operator=(const Holding&) = delete;

private:
    WalkBudget::Held& held_;
    WalkBudget::Held more_;
};

class Walk {
public:
    Walk(WalkBudget& budget, WalkVisitor& visitor) : budget_(budget), visitor_(visitor) {}

    void Top(const os::Handle& file, const std::string& shown, const os::FileInfo& info)
    {
        const Candidate candidate {nullptr, 0, LeafOf(shown), info.modified.seconds};
        if (visitor_.Wants(candidate))
            Open(ArchiveBytes::OfFile(file, info.size), {shown}, info.Permissions());
    }

private:
    bool Over() const { return budget_.Over() || !visitor_.GoOn(); }

    void NotRead(const std::vector<std::string>& path, Unread::Kind kind, const std::string& reason)
    {
        visitor_.NotRead(path, {kind, reason});
    }

    // Reads the records of the archive `bytes`, and libzip's view of them; on through its entries.
    void Open(const ArchiveBytes& bytes, std::vector<std::string> path, std::uint32_t permissions)
    {
        if (!budget_.Spend(WalkBudget::Archives))
            return;
        const WalkLimits& limits = budget_.Limits();
        const WalkBudget::Held& held = budget_.HeldNow();
        const RecordLimits most {limits.heldEntries - std::min(limits.heldEntries, held.entries),
                                 limits.heldDirectory - std::min(limits.heldDirectory, held.directory)};
        ZipRecords records = ReadZipRecords(WindowedReader(bytes.Reader(), bytes.Size()), bytes.Size(), most);
        if (!records.notZip.empty())
            return NotRead(path, Unread::NotZip, records.notZip);
        if (records.overLimit)
            return NotRead(path, Unread::CannotRead,
                           "with the archives it lies in it holds more than " + std::to_string(limits.heldEntries) +
                               " entries or " + std::to_string(limits.heldDirectory >> 20) +
                               " MiB of central directory, more than are read at once");
        if (!records.damage.empty())
            return NotRead(path, Unread::Damaged, records.damage);
        if (!budget_.Spend(WalkBudget::Entries, records.entries.size()))
            return;
        int error = 0;
        zip_t* zip = bytes.OpenZip(records.shift, &error);
        if (!zip)
            return visitor_.LibzipRefuses({path, bytes, records, "libzip cannot read it: " + ZipErrorText(error)});
        const Holding holding(budget_, {0, records.entries.size(), records.centralEnd - records.centralStart});
        const ArchiveLayer layer(std::move(path), bytes, std::move(records), zip, permissions);
        if (const std::string differs = Disagreement(layer); !differs.empty())
            return NotRead(layer.Path(), Unread::Damaged, differs);
        Entries(layer);
    }

    // Why libzip reads the archive otherwise than the records, or "".
    static std::string Disagreement(const ArchiveLayer& layer)
    {
        const ZipRecords& records = layer.Records();
        const auto count = static_cast<zip_uint64_t>(zip_get_num_entries(layer.Zip(), 0));
        if (count != records.entries.size())
            return "libzip finds " + std::to_string(count) + " entries in it, other readers " +
                   std::to_string(records.entries.size());
        for (zip_uint64_t i = 0; i < count; ++i) {
            zip_stat_t st;
            if (zip_stat_index(layer.Zip(), i, ZIP_FL_ENC_RAW, &st) != 0)
                return ZipErrorText(zip_get_error(layer.Zip()));
            if (const std::string differs = LibzipReadsOtherwise(st, records.entries[i]); !differs.empty())
                return "the entry " + ShownName(records.entries[i].name) + ": " + differs;
        }
        return "";
    }

    void Entries(const ArchiveLayer& layer)
    {
        visitor_.Entered(layer);
        for (std::size_t i = 0; i < layer.Records().entries.size() && !Over(); ++i) {
            visitor_.Entry(layer, i);
            const std::string name = LeafOf(layer.NameOf(i));
            if (!Over() && IsArchiveName(name) && visitor_.Wants({&layer, i, name, layer.Records().entries[i].Modified()}))
                Inside(layer, i);
        }
        if (!Over())
            visitor_.Left(layer);
    }

    // The archive that entry `index` of `holder` holds.
    void Inside(const ArchiveLayer& holder, std::size_t index)
    {
        std::vector<std::string> path = holder.Path();
        path.push_back(holder.NameOf(index));
        if (path.size() > budget_.Limits().deepestArchive)
            return NotRead(path, Unread::TooDeep,
                           "archives nested more than " + std::to_string(budget_.Limits().deepestArchive) + " deep");
        const ZipEntryRecord& record = holder.Records().entries[index];
        if (record.method == ZIP_CM_STORE && !record.Encrypted() && record.compressedSize == record.size)
            return Open(holder.Bytes().Part(record.data, record.size), std::move(path), holder.FilePermissions());
        std::string why;
        const std::uint64_t roomLeft = budget_.Limits().memory - std::min(budget_.Limits().memory, budget_.HeldNow().memory);
        const ArchiveBytes bytes = record.size <= roomLeft ? IntoMemory(holder, index, why) : IntoSpool(holder, index, why);
        if (Over())
            return;  // the budget's end, not the archive's
        if (!why.empty())
            return NotRead(path, Unread::CannotRead, why);
        const Holding holding(budget_, {record.size <= roomLeft ? record.size : 0, 0, 0});
        Open(bytes, std::move(path), holder.FilePermissions());
    }

    // Decodes entry `index` of `holder`, every byte spent from the budget: "" when the budget ends it.
    std::string Decode(const ArchiveLayer& holder, std::size_t index, const TakeBytes& take)
    {
        return DecodeEntry(holder.Zip(), index, holder.Records().entries[index].size, [&](const char* data, std::size_t size) {
            return budget_.Spend(WalkBudget::Bytes, size) ? take(data, size) : std::string("over");
        });
    }

    ArchiveBytes IntoMemory(const ArchiveLayer& holder, std::size_t index, std::string& why)
    {
        auto bytes = std::make_shared<std::string>();
        bytes->reserve(static_cast<std::size_t>(holder.Records().entries[index].size));
        why = Decode(holder, index, [&bytes](const char* data, std::size_t size) {
            bytes->append(data, size);
            return std::string();
        });
        return ArchiveBytes::OfMemory(std::move(bytes));
    }

    ArchiveBytes IntoSpool(const ArchiveLayer& holder, std::size_t index, std::string& why)
    {
        const std::string folder = SpoolFolder();
        auto spool = std::make_shared<os::Handle>();
        if (const os::Error err = os::CreateAnonymous(folder, *spool)) {
            why = "cannot make a temporary file in " + folder + ": " + err.Text();
            return ArchiveBytes::OfMemory(std::make_shared<std::string>());
        }
        why = Decode(holder, index, [&spool](const char* data, std::size_t size) {
            const os::Error failed = os::Write(*spool, data, size);
            return !failed ? std::string() : "cannot write it to a temporary file: " + failed.Text();
        });
        return ArchiveBytes::OfSpool(std::move(spool), holder.Records().entries[index].size);
    }

    WalkBudget& budget_;
    WalkVisitor& visitor_;
};

}  // namespace

ArchiveBytes ArchiveBytes::OfFile(const os::Handle& file, std::uint64_t size)
{
    ArchiveBytes bytes;
    bytes.file_ = &file;
    bytes.size_ = size;
    return bytes;
}

ArchiveBytes ArchiveBytes::OfMemory(std::shared_ptr<const std::string> memory)
{
    ArchiveBytes bytes;
    bytes.memory_ = memory->data();
    bytes.size_ = memory->size();
    bytes.kept_ = std::move(memory);
    return bytes;
}

ArchiveBytes ArchiveBytes::OfSpool(std::shared_ptr<const os::Handle> spool, std::uint64_t size)
{
    ArchiveBytes bytes = OfFile(*spool, size);
    bytes.kept_ = std::move(spool);
    return bytes;
}

ReadBytes ArchiveBytes::Reader() const
{
    return [bytes = *this](void* data, std::size_t n, std::uint64_t at) {
        if (at > bytes.size_ || n > bytes.size_ - at)
            return false;
        if (bytes.memory_) {
            std::memcpy(data, bytes.memory_ + bytes.base_ + at, n);
            return true;
        }
        std::size_t got = 0;
        return !os::ReadAt(*bytes.file_, data, n, bytes.base_ + at, got) && got == n;
    };
}

zip_t* ArchiveBytes::OpenZip(std::uint64_t start, int* error) const
{
    start = std::min(start, size_);
    if (memory_)
        return OpenZipInMemory(memory_ + base_ + start, size_ - start, error);
    return OpenArchiveReading(*file_, error, base_ + start, size_ - start);
}

ArchiveBytes ArchiveBytes::Part(std::uint64_t at, std::uint64_t length) const
{
    ArchiveBytes part = *this;
    part.base_ = base_ + std::min(at, size_);
    part.size_ = std::min(length, size_ - std::min(at, size_));
    return part;
}

ArchiveLayer::ArchiveLayer(std::vector<std::string> path, ArchiveBytes bytes, ZipRecords records, zip_t* zip,
                           std::uint32_t permissions)
    : path_(std::move(path)), bytes_(std::move(bytes)), records_(std::move(records)), zip_(zip), permissions_(permissions)
{
}

ArchiveLayer::~ArchiveLayer()
{
    zip_discard(zip_);
}

std::string ArchiveLayer::NameOf(std::size_t index) const
{
    const char* name = zip_get_name(zip_, index, 0);
    return name ? name : ShownName(records_.entries[index].name);
}

void WalkArchive(const os::Handle& file, const std::string& shown, const os::FileInfo& info, WalkBudget& budget,
                 WalkVisitor& visitor)
{
    Walk(budget, visitor).Top(file, shown, info);
}

void WalkArchives(const std::vector<std::string>& paths, WalkBudget& budget, WalkVisitor& visitor)
{
    Walk walk(budget, visitor);
    FolderVisitor folders;
    folders.archive = [&](ListedArchive& archive) { walk.Top(archive.file, archive.shown, archive.info); };
    folders.unreadable = [&](const std::string& shown, const std::string& why) {
        visitor.NotRead({shown}, {Unread::CannotRead, why});
    };
    ListArchives(paths, budget, folders);
}

std::string DecodeEntry(zip_t* archive, std::size_t index, std::uint64_t size, const TakeBytes& take)
{
    ZipFile file(zip_fopen_index(archive, index, 0), zip_fclose);
    if (!file)
        return ZipErrorText(zip_get_error(archive));
    std::vector<char> piece(static_cast<std::size_t>(std::min<std::uint64_t>(size, ReadPiece)) + 1);
    for (std::uint64_t left = size; left > 0;) {
        const zip_int64_t got = zip_fread(file.get(), piece.data(), std::min<std::uint64_t>(left, piece.size() - 1));
        if (got < 0)
            return zip_file_strerror(file.get());
        if (got == 0)
            return "its data ends before its size";
        if (std::string why = take(piece.data(), static_cast<std::size_t>(got)); !why.empty())
            return why;
        left -= static_cast<std::uint64_t>(got);
    }
    const zip_int64_t more = zip_fread(file.get(), piece.data(), 1);  // libzip checks the CRC at the end
    if (more < 0)
        return zip_file_strerror(file.get());
    return more > 0 ? "it decodes to more than the " + std::to_string(size) + " bytes its records give" : "";
}

bool EntryHoldsFile(zip_t* archive, std::size_t index, std::uint64_t size, const os::Handle& file)
{
    std::vector<char> held;
    std::uint64_t at = 0;
    bool same = true;
    const std::string why = DecodeEntry(archive, index, size, [&](const char* data, std::size_t n) {
        std::size_t got = 0;
        held.resize(n);
        same = !os::ReadAt(file, held.data(), n, at, got) && got == n && std::equal(held.begin(), held.end(), data);
        at += n;
        return same ? std::string() : std::string("differs");
    });
    return why.empty() && same;
}

std::string LibzipReadsOtherwise(const zip_stat_t& st, const ZipEntryRecord& record)
{
    // libzip shows the name a Unicode Path field gives in place of the header's, and a name only up to a NUL in it.
    const std::size_t nul = record.name.find('\0');
    const std::string name = st.name;
    if (name != record.name && name != record.unicodeName &&
        (nul == std::string::npos || name.substr(0, nul) != record.name.substr(0, nul)))
        return "libzip names it " + ShownName(st.name);
    if (st.size != record.size || st.comp_size != record.compressedSize || st.crc != record.crc ||
        st.comp_method != record.method)
        return "libzip reads other sizes, CRC or method from it";
    return "";
}

std::string LeafOf(const std::string& name)
{
    const std::size_t slash = name.find_last_of("/\\");
    return slash == std::string::npos ? name : name.substr(slash + 1);
}
