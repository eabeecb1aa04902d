#include "zip/SecondReader.h"

#ifdef ORVANDEL_SECOND_READER

#include <algorithm>
#include <archive.h>
#include <archive_entry.h>
#include <cstdio>
#include <memory>
#include <utility>
#include <vector>
#include <zip.h>

namespace {

constexpr std::size_t ReadRun = 1u << 16;

// The bytes as libarchive asks for them: in runs from where it last sought.
struct Bytes {
    // A reference, so the caller's reader has to outlive this object.
    const ReadBytes& read;
    std::uint64_t size;
    std::uint64_t at = 0;
    std::vector<unsigned char> buffer = std::vector<unsigned char>(ReadRun);

    static la_ssize_t Read(struct archive*, void* data, const void** out)
    {
        auto& self = *static_cast<Bytes*>(data);
        // `at` stays within `size`, since Read takes no more than is left and Seek caps it, so the
        // difference cannot wrap. At the end `n` is 0, which libarchive takes as the end of the
        // data.
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(self.buffer.size(), self.size - self.at));
        if (n > 0 && !self.read(self.buffer.data(), n, self.at))
            return -1;
        self.at += n;
        *out = self.buffer.data();
        return static_cast<la_ssize_t>(n);
    }

    static la_int64_t Seek(struct archive*, void* data, la_int64_t offset, int whence)
    {
        auto& self = *static_cast<Bytes*>(data);
        // With a size of 1000, SEEK_END and an offset of -22 give 978. A position past the end is
        // cut to `size`; one before the start is an error.
        const auto base = static_cast<la_int64_t>(whence == SEEK_SET ? 0 : whence == SEEK_CUR ? self.at : self.size);
        if (base + offset < 0)
            return ARCHIVE_FATAL;
        self.at = std::min<std::uint64_t>(static_cast<std::uint64_t>(base + offset), self.size);
        return static_cast<la_int64_t>(self.at);
    }
};

bool Ascii(const std::string& name)
{
    return std::all_of(name.begin(), name.end(), [](char c) { return c >= 0x20 && c < 0x7F; });
}

// Compares the entry libarchive read with the one the records hold; with `readData`, decodes it. Returns
// "" or what is amiss.
std::string Compare(struct archive* reader, struct archive_entry* entry, const ZipEntryRecord& expected, bool readData,
                    std::vector<char>& buffer, bool& decoded)
{
    const char* name = archive_entry_pathname(entry);
    if (name && Ascii(expected.name) && name != expected.name)
        return "it names the entry at " + std::to_string(expected.localHeader) + " " + ShownName(name);
    // A link's entry holds the path it points to, which libarchive takes for the link and gives no size.
    const bool link = archive_entry_filetype(entry) == AE_IFLNK;
    if (!link && archive_entry_size_is_set(entry) && static_cast<std::uint64_t>(archive_entry_size(entry)) != expected.size)
        return "it reads another size for the entry " + ShownName(expected.name);
    if (!readData || expected.Encrypted() || link)
        return archive_read_data_skip(reader) == ARCHIVE_OK ? "" : archive_error_string(reader);
    buffer.resize(1u << 20);
    la_ssize_t n;
    while ((n = archive_read_data(reader, buffer.data(), buffer.size())) > 0) {}
    // An empty entry gives nothing to read, and libarchive decodes nothing of it: in a method only it
    // has, none has decoded it.
    decoded = n == 0 && expected.size > 0;
    if (n == 0)
        return "";
    const std::string why = archive_error_string(reader) ? archive_error_string(reader) : "it cannot decode it";
    // A method neither reader has is no damage: the entry is left unchecked.
    if (!zip_compression_method_supported(expected.method, 0) && why.find("nsupported") != std::string::npos)
        return "";
    return "the entry " + ShownName(expected.name) + ": " + why;
}

}  // namespace

SecondReading ReadWithSecondReader(const ReadBytes& read, std::uint64_t size, const ZipRecords& records,
                                   const std::function<bool(std::size_t)>& decode)
{
    SecondReading reading;
    std::size_t k = 0;
    const auto amiss = [&reading, &k](std::string what) {
        reading.amiss = std::move(what);
        reading.amissAt = k;
        return reading;
    };
    std::unique_ptr<struct archive, int (*)(struct archive*)> reader(archive_read_new(), archive_read_free);
    Bytes bytes {read, size};
    if (!reader || archive_read_support_format_zip_seekable(reader.get()) != ARCHIVE_OK ||
        archive_read_set_read_callback(reader.get(), &Bytes::Read) != ARCHIVE_OK ||
        archive_read_set_seek_callback(reader.get(), &Bytes::Seek) != ARCHIVE_OK ||
        archive_read_set_callback_data(reader.get(), &bytes) != ARCHIVE_OK)
        return amiss(!reader ? "out of memory" : "it cannot be set up");
    // One it cannot even open (a long comment before the end, which it does not search past) while
    // the other readers read it is none it reads otherwise: it has nothing to say of it.
    if (archive_read_open1(reader.get()) != ARCHIVE_OK)
        return reading;
    // libarchive lists the entries in the order their local headers lie in.
    std::vector<const ZipEntryRecord*> byOffset;
    for (const auto& entry : records.entries)
        byOffset.push_back(&entry);
    std::stable_sort(byOffset.begin(), byOffset.end(), [](auto* a, auto* b) { return a->localHeader < b->localHeader; });
    struct archive_entry* entry = nullptr;
    std::vector<char> buffer;
    for (int status; (status = archive_read_next_header(reader.get(), &entry)) != ARCHIVE_EOF; ++k) {
        if (status != ARCHIVE_OK && status != ARCHIVE_WARN) {
            const char* why = archive_error_string(reader.get());
            return amiss(why ? why : "it cannot read an entry");
        }
        if (k >= byOffset.size())
            return amiss("it finds more entries");
        bool decoded = false;
        const auto index = static_cast<std::size_t>(byOffset[k] - records.entries.data());
        if (std::string what = Compare(reader.get(), entry, *byOffset[k], decode(index), buffer, decoded); !what.empty())
            return amiss(what);
        if (decoded)
            reading.decoded.insert(index);
    }
    if (k != byOffset.size())
        return amiss("it finds " + std::to_string(k) + " entries, not " + std::to_string(byOffset.size()));
    return reading;
}

const char* SecondReaderName()
{
    return "libarchive";
}

#else

// Neither the archive nor `decode` is consulted here, so the default result says nothing about the
// archive's state.
SecondReading ReadWithSecondReader(const ReadBytes&, std::uint64_t, const ZipRecords&, const std::function<bool(std::size_t)>&)
{
    return {};
}

const char* SecondReaderName()
{
    return "";
}

#endif
