#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <zip.h>

// The rule an archive that already holds entries follows when files are added to it (a working
// archive left by a failed run, or a target stored earlier the same day): its entries stay, since
// one may be the only copy of a file deleted since. A new file whose bytes an entry of its name, or of
// one of that name's " (n)" variants, already holds adds nothing; one with other bytes goes in beside
// them under a free name. Names are compared as the bytes they are stored as.

// Reads up to `size` bytes into `data`; returns the bytes read, 0 at the end, -1 on failure.
using ByteReader = std::function<int64_t(void* data, size_t size)>;

// The name an entry holds a file of: its own, less a " (n)" that a merge put before the extension.
std::string FileNameOf(const std::string& entryName);

// The entries of an archive by the name they hold a file of: "till (2).log" holds one of "till.log".
class EntryNames {
public:
    explicit EntryNames(zip_t* archive);

    // The name of the entry that holds exactly the `size` bytes `open()` gives, among those of `name`
    // and its variants; none when no entry does. Raises a Failure naming `what` when either cannot be read.
    std::optional<std::string> Holder(const std::string& name, uint64_t size, const std::function<ByteReader()>& open,
                                      const std::string& what) const;

    // "till.log" -> "till (2).log", "till (3).log", ...: the first name free in the archive and not
    // `taken`, which it then takes.
    std::string FreeName(const std::string& name, std::set<std::string>& taken) const;

    // Whether an entry holds a file of `name`: only then can Holder find one, and the file need be read.
    bool MayHold(const std::string& name) const { return byFileName_.contains(FileNameOf(name)); }

    // Whether an entry is named `name`, byte for byte.
    bool Contains(const std::string& name) const { return names_.contains(name); }
    bool Empty() const { return names_.empty(); }

    // Adds `source` as a new entry named `name`, or under a free variant of it, which `name` is then
    // set to: libzip looks names up as it converts them, and a name of other bytes may convert to one
    // it has. Never replaces an entry. Returns the entry's index, or -1 (the source is then the caller's).
    zip_int64_t Add(zip_source_t* source, std::string& name, std::set<std::string>& taken) const;

private:
    zip_t* archive_;
    std::multimap<std::string, zip_uint64_t> byFileName_;
    std::set<std::string> names_;
};

// "till.log" with n = 2: "till (2).log", the name a merge gives the second file of a name.
std::string NumberedName(const std::string& name, int n);

// A reader of entry `index` of `archive`, decompressed; every read fails when it cannot be opened.
class EntryReader {
public:
    EntryReader(zip_t* archive, zip_uint64_t index) : file_(zip_fopen_index(archive, index, 0)) {}
    ~EntryReader()
    {
        if (file_)
            zip_fclose(file_);
    }
    EntryReader(const EntryReader&) = delete;
    EntryReader& operator=(const EntryReader&) = delete;
    int64_t Read(void* data, size_t size) { return file_ ? zip_fread(file_, data, size) : -1; }

private:
    zip_file_t* file_;
};
