#include "zip/ZipRecords.h"

#include "deflate/EntryDecoder.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace {

constexpr std::uint64_t EndRecordSize = 22, LongestComment = 0xFFFF;
constexpr std::uint64_t LocatorSize = 20, Zip64EndSize = 56;
constexpr std::uint64_t CentralSize = 46, LocalSize = 30;
constexpr std::uint32_t Max32 = 0xFFFFFFFFu;
constexpr std::uint16_t Max16 = 0xFFFFu, Zip64Field = 0x0001, UnicodePathField = 0x7075, ExtendedTimestampField = 0x5455;
constexpr std::uint8_t UnixWriter = 3, MacWriter = 19;
constexpr std::uint16_t DescriptorFlag = 0x0008;
// The flags every reader takes from either record and so must agree: encryption, the compression
// options, the data descriptor, the UTF-8 name.
constexpr std::uint16_t FlagsCompared = 0x080F;

std::uint16_t U16(const std::string& s, std::size_t at)
{
    return static_cast<std::uint16_t>(static_cast<unsigned char>(s[at]) | static_cast<unsigned char>(s[at + 1]) << 8);
}

std::uint32_t U32(const std::string& s, std::size_t at)
{
    return U16(s, at) | static_cast<std::uint32_t>(U16(s, at + 2)) << 16;
}

std::uint64_t U64(const std::string& s, std::size_t at)
{
    return U32(s, at) | static_cast<std::uint64_t>(U32(s, at + 4)) << 32;
}

void Put(std::string& s, std::uint64_t value, int bytes)
{
    for (int k = 0; k < bytes; ++k)
        s += static_cast<char>((value >> (8 * k)) & 0xFF);
}

bool Signature(const std::string& s, std::size_t at, char third, char fourth)
{
    return s.size() >= at + 4 && s[at] == 'P' && s[at + 1] == 'K' && s[at + 2] == third && s[at + 3] == fourth;
}

std::string At(std::uint64_t offset)
{
    return " at offset " + std::to_string(offset);
}

// The extra fields of a record, by id; the first of each id counts.
std::map<std::uint16_t, std::string> ExtraFields(const std::string& extra)
{
    std::map<std::uint16_t, std::string> fields;
    for (std::size_t at = 0; at + 4 <= extra.size();) {
        const std::uint16_t id = U16(extra, at), length = U16(extra, at + 2);
        if (at + 4 + length > extra.size())
            break;  // padding some tools leave at the end
        fields.emplace(id, extra.substr(at + 4, length));
        at += 4 + length;
    }
    return fields;
}

// Every field of `extra` but those with id `drop`.
std::string ExtraWithout(const std::string& extra, std::initializer_list<std::uint16_t> drop)
{
    std::string kept;
    std::size_t at = 0;
    for (; at + 4 <= extra.size();) {
        const std::uint16_t id = U16(extra, at), length = U16(extra, at + 2);
        if (at + 4 + length > extra.size())
            break;
        if (std::find(drop.begin(), drop.end(), id) == drop.end())
            kept += extra.substr(at, 4 + length);
        at += 4 + length;
    }
    return kept + extra.substr(std::min(at, extra.size()));
}

// The Zip64 values of a central record: the fields whose 32-bit value is all ones, in order.
bool CentralZip64(const std::string& field, std::uint64_t& size, std::uint64_t& compressed, std::uint64_t& offset)
{
    std::size_t at = 0;
    for (std::uint64_t* value : {&size, &compressed, &offset}) {
        if (*value != Max32)
            continue;
        if (at + 8 > field.size())
            return false;
        *value = U64(field, at);
        at += 8;
    }
    return true;
}

std::uint32_t CrcOf(const std::string& bytes)
{
    EntryDecoder decoder;
    bool given = false;
    return decoder
        .Stored([&](unsigned char* into, std::size_t most) -> std::int64_t {
            if (given)
                return 0;
            given = true;
            const std::size_t n = std::min(most, bytes.size());
            std::copy_n(bytes.begin(), n, into);
            return static_cast<std::int64_t>(n);
        })
        .crc;
}

// The character of the UTF-8 sequence at `at` in `text`, and its length: 0 where none starts there
// (a byte no part of UTF-8, an overlong form, a surrogate).
std::pair<char32_t, std::size_t> CharacterAt(const std::string& text, std::size_t at)
{
    static constexpr char32_t Least[] = {0, 0, 0x80, 0x800, 0x10000};
    const auto lead = static_cast<unsigned char>(text[at]);
    const std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 6 ? 2 : (lead >> 4) == 14 ? 3 : (lead >> 3) == 30 ? 4 : 0;
    if (length == 0 || at + length > text.size())
        return {0, 0};
    char32_t code = length == 1 ? lead : lead & (0x7Fu >> length);
    for (std::size_t k = 1; k < length; ++k) {
        const auto next = static_cast<unsigned char>(text[at + k]);
        if ((next >> 6) != 2)
            return {0, 0};
        code = code << 6 | (next & 0x3Fu);
    }
    if ((length > 1 && code < Least[length]) || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF)
        return {0, 0};
    return {code, length};
}

// Whether a character would break a line or change what a terminal shows after it: the controls,
// the line and paragraph separators, and the marks that turn the direction of text.
bool BreaksText(char32_t c)
{
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029 || c == 0x200E || c == 0x200F ||
           (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

class RecordReader {
public:
    RecordReader(const ReadBytes& read, std::uint64_t size, const RecordLimits& limits, ZipRecords& records)
        : read_(read), size_(size), limits_(limits), records_(records)
    {
    }

    void Read()
    {
        records_.fileSize = size_;
        if (!FindEndRecord() || !ReadEndRecords() || !ReadCentralDirectory())
            return;
        ReadLocalHeaders();
    }

private:
    std::optional<std::string> Bytes(std::uint64_t at, std::uint64_t length) const
    {
        if (at > size_ || length > size_ - at)
            return std::nullopt;
        std::string bytes(static_cast<std::size_t>(length), '\0');
        if (length > 0 && !read_(bytes.data(), bytes.size(), at))
            return std::nullopt;
        return bytes;
    }

    bool Damaged(const std::string& what)
    {
        records_.damage = what;
        return false;
    }

    // The last end record, as unzip, zipfile and bsdtar take it; another end record whose comment
    // holds it makes the archive two archives, one for libzip and one for the others.
    bool FindEndRecord()
    {
        const std::uint64_t length = std::min(size_, EndRecordSize + LongestComment);
        const auto tail = Bytes(size_ - length, length);
        if (size_ < EndRecordSize || !tail) {
            records_.notZip = "it is too short to hold a Zip archive";
            return false;
        }
        const std::uint64_t base = size_ - length;
        std::vector<std::uint64_t> found;
        for (std::size_t at = tail->size() - EndRecordSize + 1; at-- > 0;)
            if (Signature(*tail, at, 5, 6))
                found.push_back(at);
        if (found.empty()) {
            const auto start = Bytes(0, 4);
            if (start && Signature(*start, 0, 3, 4))
                return Damaged("it is cut short: it has entries but no end-of-central-directory record");
            records_.notZip = "it has no end-of-central-directory record";
            return false;
        }
        const std::size_t at = found.front();
        const std::uint64_t commentLength = U16(*tail, at + 20);
        end_ = tail->substr(at, EndRecordSize);
        records_.endRecord = records_.endRecords = base + at;
        records_.archiveEnd = std::min(size_, base + at + EndRecordSize + commentLength);
        records_.comment = tail->substr(at + EndRecordSize, static_cast<std::size_t>(commentLength));
        records_.commentMissing = base + at + EndRecordSize + commentLength - records_.archiveEnd;
        for (std::size_t k = 1; k < found.size(); ++k)
            if (found[k] + EndRecordSize + U16(*tail, found[k] + 20) >= at + 4)
                return Damaged("the comment of its end record" + At(base + found[k]) +
                               " holds another end record: readers take different archives from it");
        return true;
    }

    bool ReadEndRecords()
    {
        const auto disk = [](std::uint64_t number) { return number == 0 || number == Max16; };
        if (!disk(U16(end_, 4)) || !disk(U16(end_, 6)))
            return Damaged("it is one part of an archive split over several files");
        if (U16(end_, 8) != U16(end_, 10))
            return Damaged("its end record counts " + std::to_string(U16(end_, 8)) + " entries on this disk and " +
                           std::to_string(U16(end_, 10)) + " in all");
        count_ = U16(end_, 10);
        centralSize_ = U32(end_, 12);
        centralOffset_ = U32(end_, 16);
        const std::uint64_t at = records_.endRecord;
        const auto locator = at >= LocatorSize ? Bytes(at - LocatorSize, LocatorSize) : std::nullopt;
        if (!locator || !Signature(*locator, 0, 6, 7))
            return true;
        // The Zip64 end record lies just before its locator; its offset there may be off by a prefix.
        const std::uint64_t declared = U64(*locator, 8);
        std::uint64_t where = declared;
        auto record = Bytes(where, Zip64EndSize);
        if ((!record || !Signature(*record, 0, 6, 6)) && at >= LocatorSize + Zip64EndSize) {
            where = at - LocatorSize - Zip64EndSize;
            record = Bytes(where, Zip64EndSize);
        }
        if (!record || !Signature(*record, 0, 6, 6))
            return Damaged("its Zip64 end locator" + At(at - LocatorSize) + " points to no Zip64 end record");
        if (where + 12 + U64(*record, 4) != at - LocatorSize)
            return Damaged("its Zip64 end record" + At(where) + " does not end where its locator starts");
        if (U32(*locator, 4) != 0 || U32(*locator, 16) > 1 || U32(*record, 16) != 0 || U32(*record, 20) != 0)
            return Damaged("it is one part of an archive split over several files");
        if (U64(*record, 24) != U64(*record, 32))
            return Damaged("its Zip64 end record" + At(where) + " counts " + std::to_string(U64(*record, 24)) +
                           " entries on this disk and " + std::to_string(U64(*record, 32)) + " in all");
        const std::uint64_t count = U64(*record, 32), size = U64(*record, 40), offset = U64(*record, 48);
        if ((count_ != Max16 && count_ != (count & Max16)) || (centralSize_ != Max32 && centralSize_ != (size & Max32)) ||
            (centralOffset_ != Max32 && centralOffset_ != (offset & Max32)))
            return Damaged("its end record and its Zip64 end record disagree");
        count_ = count;
        centralSize_ = size;
        centralOffset_ = offset;
        records_.zip64 = true;
        records_.endRecords = where;
        return true;
    }

    // The central directory ends where the end records start; a stub put before the archive without
    // its offsets adjusted shifts where it starts, as unzip, 7-Zip and zipfile allow.
    bool LocateCentralDirectory()
    {
        const std::uint64_t end = records_.endRecords;
        if (centralSize_ > end)
            return Damaged("its central directory would start before the file");
        const std::uint64_t start = end - centralSize_;
        if (start == centralOffset_) {
            records_.centralStart = start;
            return true;
        }
        const auto signature = Bytes(start, 4);
        if (start > centralOffset_ && (count_ == 0 || (signature && Signature(*signature, 0, 1, 2)))) {
            records_.shift = start - centralOffset_;
            records_.centralStart = start;
            return Damaged("its offsets leave out the " + std::to_string(records_.shift) +
                           " bytes before it (a stub put before it unadjusted): some readers find no entry in it");
        }
        return Damaged("its central directory" + At(centralOffset_) + " does not end where its end record says, which is" +
                       At(end));
    }

    // Record by record, so that a directory larger than the limits is never held whole.
    bool ReadCentralDirectory()
    {
        if (!LocateCentralDirectory())
            return false;
        const std::uint64_t start = records_.centralStart;
        records_.centralEnd = start + centralSize_;
        if (centralSize_ > limits_.directoryBytes || count_ > limits_.entries) {
            records_.overLimit = true;
            return false;
        }
        // As many as the end record counts, and the directory can hold: no room made twice over.
        records_.entries.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(count_, centralSize_ / CentralSize)));
        for (std::uint64_t at = start; at < records_.centralEnd;) {
            const auto fixed = Bytes(at, CentralSize);
            if (!fixed || at + CentralSize > records_.centralEnd || !Signature(*fixed, 0, 1, 2))
                return Damaged("its central directory holds no record" + At(at));
            const std::uint64_t length = CentralSize + U16(*fixed, 28) + U16(*fixed, 30) + U16(*fixed, 32);
            const auto record = at + length <= records_.centralEnd ? Bytes(at, length) : std::nullopt;
            if (!record)
                return Damaged("a central record runs past the central directory" + At(at));
            if (records_.entries.size() >= limits_.entries) {
                records_.overLimit = true;
                return false;
            }
            if (!AddEntry(*record, at))
                return false;
            at += length;
        }
        const std::uint64_t found = records_.entries.size();
        if (found == count_)
            return true;
        if (!records_.zip64 && count_ == (found & Max16)) {
            records_.countWrapped = true;
            return true;
        }
        return Damaged("its end record counts " + std::to_string(count_) + " entries, its central directory holds " +
                       std::to_string(found));
    }

    bool AddEntry(const std::string& record, std::uint64_t at)
    {
        ZipEntryRecord entry;
        const std::size_t nameLength = U16(record, 28), extraLength = U16(record, 30);
        entry.name = record.substr(CentralSize, nameLength);
        entry.flags = U16(record, 8);
        entry.method = U16(record, 10);
        entry.crc = U32(record, 16);
        entry.compressedSize = U32(record, 20);
        entry.size = U32(record, 24);
        std::uint64_t offset = U32(record, 42);
        const auto extra = ExtraFields(record.substr(CentralSize + nameLength, extraLength));
        const auto zip64 = extra.find(Zip64Field);
        if ((entry.size == Max32 || entry.compressedSize == Max32 || offset == Max32) &&
            (zip64 == extra.end() || !CentralZip64(zip64->second, entry.size, entry.compressedSize, offset)))
            return Damaged("the central record of the entry " + ShownName(entry.name) + At(at) + " lacks its Zip64 sizes");
        if (const auto unicode = extra.find(UnicodePathField); unicode != extra.end() && unicode->second.size() > 5 &&
                                                               unicode->second[0] == 1 &&
                                                               U32(unicode->second, 1) == CrcOf(entry.name))
            entry.unicodeName = unicode->second.substr(5);
        if (const auto timestamp = extra.find(ExtendedTimestampField);
            timestamp != extra.end() && timestamp->second.size() >= 5 && (timestamp->second[0] & 1))
            entry.unixTime = static_cast<std::int32_t>(U32(timestamp->second, 1));
        entry.madeBy = static_cast<std::uint8_t>(record[5]);
        entry.dosTime = U16(record, 12);
        entry.dosDate = U16(record, 14);
        entry.attributes = U32(record, 38);
        entry.localHeader = offset + records_.shift;
        entry.central = at;
        entry.centralLength = record.size();
        records_.entries.push_back(std::move(entry));
        return true;
    }

    // Each entry's local header against its central record, then where each ends.
    void ReadLocalHeaders()
    {
        std::vector<ZipEntryRecord*> byOffset;
        for (auto& entry : records_.entries)
            byOffset.push_back(&entry);
        std::sort(byOffset.begin(), byOffset.end(), [](auto* a, auto* b) { return a->localHeader < b->localHeader; });
        records_.firstEntry = byOffset.empty() ? records_.centralStart : byOffset.front()->localHeader;
        for (std::size_t k = 0; k < byOffset.size(); ++k) {
            const std::uint64_t next = k + 1 < byOffset.size() ? byOffset[k + 1]->localHeader : records_.centralStart;
            if (!ReadLocalHeader(*byOffset[k], next))
                return;
            if (byOffset[k]->end > next) {
                (void)Damaged(k + 1 < byOffset.size()
                                  ? "the entries " + ShownName(byOffset[k]->name) + " and " + ShownName(byOffset[k + 1]->name) +
                                        " overlap" + At(next)
                                  : "the entry " + ShownName(byOffset[k]->name) + " runs into the central directory" + At(next));
                return;
            }
            if (byOffset[k]->end < next) {
                (void)Damaged(std::to_string(next - byOffset[k]->end) + " bytes" + At(byOffset[k]->end) + " belong to no entry");
                return;
            }
        }
    }

    bool ReadLocalHeader(ZipEntryRecord& entry, std::uint64_t next)
    {
        const std::string what = "the local header of the entry " + ShownName(entry.name) + At(entry.localHeader);
        const auto fixed = Bytes(entry.localHeader, LocalSize);
        if (entry.localHeader >= records_.centralStart || !fixed || !Signature(*fixed, 0, 3, 4))
            return Damaged("the entry " + ShownName(entry.name) + " has no local header" + At(entry.localHeader));
        const std::size_t nameLength = U16(*fixed, 26), extraLength = U16(*fixed, 28);
        const auto rest = Bytes(entry.localHeader + LocalSize, nameLength + extraLength);
        if (!rest)
            return Damaged(what + " is cut short");
        if (rest->substr(0, nameLength) != entry.name)
            return Damaged(what + " names it " + ShownName(rest->substr(0, nameLength)));
        const std::uint16_t flags = U16(*fixed, 6);
        if ((flags & FlagsCompared) != (entry.flags & FlagsCompared))
            return Damaged(what + " has other flags than its central record");
        if (U16(*fixed, 8) != entry.method)
            return Damaged(what + " has another method than its central record");
        std::uint32_t crc = U32(*fixed, 14);
        std::uint64_t compressed = U32(*fixed, 18), size = U32(*fixed, 22);
        const auto extra = ExtraFields(rest->substr(nameLength));
        if (const auto zip64 = extra.find(Zip64Field); zip64 != extra.end() && (size == Max32 || compressed == Max32)) {
            std::uint64_t unused = 0;
            if (!CentralZip64(zip64->second, size, compressed, unused))
                return Damaged(what + " lacks its Zip64 sizes");
        }
        const bool described = (flags & DescriptorFlag) != 0;
        const auto agrees = [&](std::uint64_t local, std::uint64_t central) {
            return local == central || (described && local == 0);
        };
        if (!agrees(crc, entry.crc))
            return Damaged(what + " holds another CRC than its central record");
        if (!agrees(compressed, entry.compressedSize) || !agrees(size, entry.size))
            return Damaged(what + " holds other sizes than its central record");
        entry.data = entry.localHeader + LocalSize + nameLength + extraLength;
        entry.end = entry.data + entry.compressedSize;
        if (entry.end < entry.data || entry.end > records_.centralStart)
            return Damaged("the data of the entry " + ShownName(entry.name) + At(entry.data) +
                           " runs into the central directory");
        return !described || ReadDescriptor(entry, next, extra.contains(Zip64Field));
    }

    // The data descriptor: with or without its signature, with 4-byte or (Zip64) 8-byte sizes; the
    // form that ends where the next entry starts is taken where more than one would match.
    bool ReadDescriptor(ZipEntryRecord& entry, std::uint64_t next, bool zip64)
    {
        const std::uint64_t room = std::min<std::uint64_t>(24, records_.centralStart - entry.end);
        const auto bytes = Bytes(entry.end, room);
        std::optional<std::uint64_t> chosen;
        for (const bool wide : {zip64, !zip64})
            for (const bool signed_ : {true, false}) {
                const std::size_t at = signed_ ? 4 : 0, length = at + (wide ? 20 : 12);
                if (!bytes || length > bytes->size() || (signed_ && !Signature(*bytes, 0, 7, 8)))
                    continue;
                const std::uint64_t compressed = wide ? U64(*bytes, at + 4) : U32(*bytes, at + 4);
                const std::uint64_t size = wide ? U64(*bytes, at + 12) : U32(*bytes, at + 8);
                if (U32(*bytes, at) != entry.crc || compressed != entry.compressedSize || size != entry.size)
                    continue;
                if (!chosen || entry.end + length == next)
                    chosen = length;
            }
        if (!chosen)
            return Damaged("the data descriptor of the entry " + ShownName(entry.name) + At(entry.end) +
                           " does not match its central record");
        entry.end += *chosen;
        return true;
    }

    const ReadBytes& read_;
    std::uint64_t size_;
    const RecordLimits& limits_;
    ZipRecords& records_;
    std::string end_;
    std::uint64_t count_ = 0, centralSize_ = 0, centralOffset_ = 0;
};

}  // namespace

std::string ShownName(const std::string& name)
{
    static constexpr char Hex[] = "0123456789ABCDEF";
    std::string shown;
    for (std::size_t at = 0; at < name.size();) {
        const auto [code, length] = CharacterAt(name, at);
        const std::size_t taken = std::max<std::size_t>(length, 1);
        if (length > 0 && !BreaksText(code))
            shown.append(name, at, taken);
        else
            for (std::size_t k = 0; k < taken; ++k) {
                const auto byte = static_cast<unsigned char>(name[at + k]);
                shown += std::string("\\x") + Hex[byte >> 4] + Hex[byte & 15];
            }
        at += taken;
    }
    return shown;
}

std::string ZipRecords::ExtraBytes() const
{
    std::string named;
    const auto add = [&named](const std::string& what) { named += (named.empty() ? "" : ", ") + what; };
    if (Prefix() > 0)
        add(std::to_string(Prefix()) + " bytes before its first entry");
    if (BytesAfter() > 0)
        add(std::to_string(BytesAfter()) + " bytes after its end");
    if (commentMissing > 0)
        add("a comment length " + std::to_string(commentMissing) + " bytes past the end of the file");
    return named;
}

ReadBytes WindowedReader(ReadBytes read, std::uint64_t size, std::size_t window)
{
    struct Window {
        std::string bytes;
        std::uint64_t at = 0;
    };
    auto kept = std::make_shared<Window>();
    return [read = std::move(read), size, window, kept](void* data, std::size_t n, std::uint64_t at) {
        if (n > window)
            return read(data, n, at);
        if (at < kept->at || at + n > kept->at + kept->bytes.size()) {
            const std::uint64_t length = std::min<std::uint64_t>(window, size - std::min(size, at));
            if (length < n)
                return false;
            kept->bytes.resize(static_cast<std::size_t>(length));
            if (!read(kept->bytes.data(), kept->bytes.size(), at)) {
                kept->bytes.clear();
                return false;
            }
            kept->at = at;
        }
        std::memcpy(data, kept->bytes.data() + (at - kept->at), n);
        return true;
    };
}

ZipRecords ReadZipRecords(const ReadBytes& read, std::uint64_t size, const RecordLimits& limits)
{
    ZipRecords records;
    RecordReader(read, size, limits, records).Read();
    return records;
}

std::int64_t ZipEntryRecord::Modified() const
{
    if (unixTime)
        return *unixTime;
    std::tm local {};
    local.tm_year = 80 + (dosDate >> 9);
    local.tm_mon = ((dosDate >> 5) & 15) - 1;
    local.tm_mday = dosDate & 31;
    local.tm_hour = dosTime >> 11;
    local.tm_min = (dosTime >> 5) & 63;
    local.tm_sec = (dosTime & 31) * 2;
    local.tm_isdst = -1;  // whatever the clock said on that day
    return static_cast<std::int64_t>(std::mktime(&local));
}

std::uint32_t ZipEntryRecord::Permissions() const
{
    return madeBy == UnixWriter || madeBy == MacWriter ? (attributes >> 16) & 0777 : 0;
}

std::string MethodName(std::uint16_t method)
{
    static const std::map<std::uint16_t, std::string> names = {
        {0, "stored"}, {1, "Shrink"},     {6, "Implode"}, {8, "Deflate"}, {9, "Deflate64"},      {12, "bzip2"},
        {14, "LZMA"},  {93, "Zstandard"}, {95, "XZ"},     {98, "PPMd"},   {99, "AES encryption"}};
    const auto it = names.find(method);
    return it != names.end() ? it->second : "method " + std::to_string(method);
}

std::string CentralRecordFor(const std::string& from, const std::string& name, std::uint64_t localHeader)
{
    const std::size_t nameLength = U16(from, 28), extraLength = U16(from, 30), commentLength = U16(from, 32);
    const std::string oldName = from.substr(CentralSize, nameLength);
    const std::string extra = from.substr(CentralSize + nameLength, extraLength);
    std::uint64_t size = U32(from, 24), compressed = U32(from, 20), unused = U32(from, 42);
    if (const auto fields = ExtraFields(extra); fields.contains(Zip64Field))
        (void)CentralZip64(fields.at(Zip64Field), size, compressed, unused);
    // A Unicode Path field names the old name: a renamed entry drops it.
    std::string kept = name == oldName ? ExtraWithout(extra, {Zip64Field}) : ExtraWithout(extra, {Zip64Field, UnicodePathField});
    std::string zip64;
    for (const std::uint64_t value : {size, compressed, localHeader})
        if (value >= Max32)
            Put(zip64, value, 8);
    std::string record = from.substr(0, 20);
    if (!zip64.empty() && U16(record, 6) < 45)
        record[6] = 45, record[7] = 0;  // the version needed to read Zip64 fields
    Put(record, std::min<std::uint64_t>(compressed, Max32), 4);
    Put(record, std::min<std::uint64_t>(size, Max32), 4);
    Put(record, name.size(), 2);
    const std::string extraField = zip64.empty() ? "" : std::string("\1\0", 2) + static_cast<char>(zip64.size()) + '\0' + zip64;
    Put(record, extraField.size() + kept.size(), 2);
    Put(record, commentLength, 2);
    Put(record, 0, 2);  // the disk it starts on
    record += from.substr(36, 6);  // internal and external attributes
    Put(record, std::min<std::uint64_t>(localHeader, Max32), 4);
    return record + name + extraField + kept + from.substr(CentralSize + nameLength + extraLength, commentLength);
}

std::string LocalHeaderFor(const std::string& from, const std::string& name)
{
    const std::size_t nameLength = U16(from, 26), extraLength = U16(from, 28);
    const std::string oldName = from.substr(LocalSize, nameLength);
    if (name == oldName)
        return from;
    const std::string extra = ExtraWithout(from.substr(LocalSize + nameLength, extraLength), {UnicodePathField});
    std::string header = from.substr(0, 26);
    Put(header, name.size(), 2);
    Put(header, extra.size(), 2);
    return header + name + extra;
}

std::string EndRecordsFor(std::uint64_t count, std::uint64_t centralOffset, std::uint64_t centralSize, std::uint64_t at,
                          const std::string& comment, bool zip64)
{
    zip64 = zip64 || count >= Max16 || centralOffset >= Max32 || centralSize >= Max32;
    std::string records;
    if (zip64) {
        records += "PK\6\6";
        Put(records, Zip64EndSize - 12, 8);
        Put(records, 45, 2);
        Put(records, 45, 2);
        Put(records, 0, 8);  // this disk, the central directory's
        Put(records, count, 8);
        Put(records, count, 8);
        Put(records, centralSize, 8);
        Put(records, centralOffset, 8);
        records += "PK\6\7";
        Put(records, 0, 4);
        Put(records, at, 8);
        Put(records, 1, 4);
    }
    records += "PK\5\6";
    Put(records, 0, 4);
    Put(records, std::min<std::uint64_t>(count, Max16), 2);
    Put(records, std::min<std::uint64_t>(count, Max16), 2);
    Put(records, std::min<std::uint64_t>(centralSize, Max32), 4);
    Put(records, std::min<std::uint64_t>(centralOffset, Max32), 4);
    Put(records, comment.size(), 2);
    return records + comment;
}
