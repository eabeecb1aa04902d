#include "zip/KeepEntries.h"

#include "failure/Failure.h"
#include "zip/ZipErrorText.h"

#include <cstring>
#include <utility>
#include <vector>

namespace {

// Fills `data` as far as the reader goes.
int64_t ReadUpTo(const ByteReader& reader, unsigned char* data, size_t size)
{
    size_t done = 0;
    while (done < size) {
        const int64_t n = reader(data + done, size - done);
        if (n < 0)
            return -1;
        if (n == 0)
            break;
        done += static_cast<size_t>(n);
    }
    return static_cast<int64_t>(done);
}

// True when entry `index` holds exactly the bytes `reader` gives.
bool SameBytes(zip_t* archive, zip_uint64_t index, const ByteReader& reader, const std::string& what, const std::string& entry)
{
    EntryReader stored(archive, index);
    const ByteReader fromEntry = [&stored](void* data, size_t n) { return stored.Read(data, n); };
    std::vector<unsigned char> a(1 << 16), b(1 << 16);
    for (;;) {
        const int64_t got = ReadUpTo(fromEntry, a.data(), a.size());
        const int64_t want = ReadUpTo(reader, b.data(), b.size());
        if (got < 0 || want < 0)
            throw Failure("Cannot compare " + what + " with the archive's entry " + entry);
        if (got != want || std::memcmp(a.data(), b.data(), static_cast<size_t>(got)) != 0)
            return false;
        if (got == 0)
            return true;
    }
}

}  // namespace

std::string FileNameOf(const std::string& entryName)
{
    const size_t dot = entryName.rfind('.');
    const size_t stemEnd = dot == std::string::npos || dot == 0 ? entryName.size() : dot;
    const size_t open = entryName.rfind(" (", stemEnd);
    if (open == std::string::npos || stemEnd < open + 4 || entryName[stemEnd - 1] != ')' ||
        entryName.find_first_not_of("0123456789", open + 2) != stemEnd - 1)
        return entryName;
    return entryName.substr(0, open) + entryName.substr(stemEnd);
}

EntryNames::EntryNames(zip_t* archive) : archive_(archive)
{
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const char* name = zip_get_name(archive, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
        if (!name)
            throw Failure(std::string("Cannot read the names of an archive's entries: ") + ZipErrorText(zip_get_error(archive)));
        names_.insert(name);
        byFileName_.emplace(FileNameOf(name), static_cast<zip_uint64_t>(i));
    }
}

std::optional<std::string> EntryNames::Holder(const std::string& name, uint64_t size, const std::function<ByteReader()>& open,
                                              const std::string& what) const
{
    const auto [first, last] = byFileName_.equal_range(FileNameOf(name));
    for (auto it = first; it != last; ++it) {
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(archive_, it->second, ZIP_FL_ENC_RAW, &st) != 0)
            throw Failure("Cannot read " + what + ": " + ZipErrorText(zip_get_error(archive_)));
        if ((st.valid & ZIP_STAT_SIZE) && st.size == size && SameBytes(archive_, it->second, open(), what, st.name))
            return std::string(st.name);
    }
    return std::nullopt;
}

std::string NumberedName(const std::string& name, int n)
{
    const auto dot = name.rfind('.');
    const std::string stem = name.substr(0, dot), extension = dot == std::string::npos ? "" : name.substr(dot);
    return stem + " (" + std::to_string(n) + ")" + extension;
}

std::string EntryNames::FreeName(const std::string& name, std::set<std::string>& taken) const
{
    for (int n = 2;; ++n) {
        std::string candidate = NumberedName(name, n);
        if (!taken.contains(candidate) && !names_.contains(candidate)) {
            taken.insert(candidate);
            return candidate;
        }
    }
}

zip_int64_t EntryNames::Add(zip_source_t* source, std::string& name, std::set<std::string>& taken) const
{
    constexpr int Attempts = 100;
    for (int attempt = 0; attempt < Attempts; ++attempt) {
        const zip_int64_t index = zip_file_add(archive_, name.c_str(), source, ZIP_FL_ENC_GUESS);
        if (index >= 0 || zip_error_code_zip(zip_get_error(archive_)) != ZIP_ER_EXISTS)
            return index;
        name = FreeName(name, taken);
    }
    return -1;
}
