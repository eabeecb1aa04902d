#include "run/Find.h"

#include "os/Files.h"
#include "os/Handle.h"
#include "os/Paths.h"
#include "os/System.h"
#include "source/Wildcard.h"
#include "zip/ArchiveFile.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <initializer_list>
#include <ostream>
#include <system_error>

namespace {

using namespace std::chrono;

// An inner archive up to this size is read into memory; a larger one into an unnamed temporary file.
constexpr zip_uint64_t InMemoryUpTo = 32u << 20;
constexpr size_t ReadPiece = 1u << 20;
// Deeper than any job nests them: an archive that holds itself ends here rather than never.
constexpr size_t MostLayers = 32;

bool IsArchiveName(std::string_view name)
{
    if (name.size() < 4)
        return false;
    std::string extension(name.substr(name.size() - 4));
    std::transform(extension.begin(), extension.end(), extension.begin(), [](unsigned char c) { return std::tolower(c); });
    return extension == ".zip";
}

// Where the `n`th '_' of `name` stands, counted from its end or its start; npos when it has fewer.
size_t NthSeparator(std::string_view name, size_t n, bool fromEnd)
{
    size_t at = fromEnd ? name.size() : std::string_view::npos;
    for (size_t k = 0; k < n; ++k) {
        if (fromEnd)
            at = at == 0 ? std::string_view::npos : name.rfind('_', at - 1);
        else
            at = name.find('_', at + 1);  // npos + 1 is 0: the search starts at the beginning
        if (at == std::string_view::npos)
            return at;
    }
    return at;
}

// The last part of an entry's name: entries name their folders with '/', some writers with '\'.
std::string_view LeafOf(std::string_view name)
{
    const size_t slash = name.find_last_of("/\\");
    return slash == std::string_view::npos ? name : name.substr(slash + 1);
}

// The *.zip files directly in `folder`, in name order; none, with the reason in `why`, when it cannot
// be listed.
std::vector<std::string> ArchivesIn(const std::string& folder, std::string& why)
{
    const os::Handle handle = os::OpenFolder(folder, os::FolderTrust::AsWritten, why);
    int err = 0;
    std::vector<std::string> names = handle.IsOpen() ? os::List(handle, err) : std::vector<std::string>();
    if (err != 0)
        why = os::ErrorText(err);
    std::vector<std::string> archives;
    for (const std::string& name : names) {
        os::FileInfo info;
        if (why.empty() && !name.starts_with('.') && IsArchiveName(name) && os::InfoAt(handle, name, info) == 0 &&
            info.IsRegular())
            archives.push_back(name);
    }
    std::sort(archives.begin(), archives.end());
    for (std::string& name : archives)
        name = os::InFolder(folder, name);
    return archives;
}

// An inner archive opened from its bytes: in memory, or in an unnamed file.
struct InnerArchive {
    std::vector<char> bytes;
    os::Handle spool;
    Archive archive {nullptr, zip_discard};
};

std::string SpoolFolder()
{
    std::error_code error;
    const std::filesystem::path folder = std::filesystem::temp_directory_path(error);
    return error ? std::string(".") : folder.string();
}

// Reads entry `index` whole, handing each piece to `take`; "" or why it cannot be read (a CRC that
// does not match included: libzip checks it at the end).
std::string ReadEntry(zip_t* archive, zip_uint64_t index, const std::function<std::string(const char*, size_t)>& take)
{
    zip_file_t* file = zip_fopen_index(archive, index, 0);
    if (!file)
        return zip_error_strerror(zip_get_error(archive));
    std::vector<char> piece(ReadPiece);
    std::string why;
    zip_int64_t got = 0;
    while (why.empty() && (got = zip_fread(file, piece.data(), piece.size())) > 0)
        why = take(piece.data(), static_cast<size_t>(got));
    if (why.empty() && got < 0)
        why = zip_file_strerror(file);
    zip_fclose(file);
    return why;
}

std::string OpenInMemory(zip_t* outer, zip_uint64_t index, InnerArchive& inner)
{
    std::string why = ReadEntry(outer, index, [&inner](const char* data, size_t size) {
        inner.bytes.insert(inner.bytes.end(), data, data + size);
        return std::string();
    });
    if (!why.empty())
        return why;
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(inner.bytes.data(), inner.bytes.size(), 0, &error);
    zip_t* archive = source ? zip_open_from_source(source, ZIP_RDONLY, &error) : nullptr;
    if (!archive) {
        why = zip_error_strerror(&error);
        zip_source_free(source);
    }
    zip_error_fini(&error);
    inner.archive.reset(archive);
    return why;
}

std::string OpenFromSpool(zip_t* outer, zip_uint64_t index, InnerArchive& inner)
{
    int err = 0;
    const std::string folder = SpoolFolder();
    inner.spool = os::CreateAnonymous(folder, err);
    if (err != 0)
        return "cannot make a temporary file in " + folder + ": " + os::ErrorText(err);
    std::string why = ReadEntry(outer, index, [&inner](const char* data, size_t size) {
        const int failed = os::Write(inner.spool, data, size);
        return failed == 0 ? std::string() : "cannot spool it: " + os::ErrorText(failed);
    });
    if (why.empty())
        inner.archive = ReadArchive(inner.spool, why);
    return why;
}

// A stored inner archive is opened where it lies, through a window on the archive holding it: libzip
// seeks in it and reads its central directory and nothing else until an entry is read. Fails when
// the window cannot seek.
std::string OpenWhereItLies(zip_t* outer, zip_uint64_t index, InnerArchive& inner)
{
    zip_source_t* source = zip_source_zip(outer, outer, index, 0, 0, 0);
    if (!source)
        return zip_error_strerror(zip_get_error(outer));
    zip_error_t error;
    zip_error_init(&error);
    zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
    std::string why = archive ? "" : zip_error_strerror(&error);
    if (!archive)
        zip_source_free(source);
    zip_error_fini(&error);
    inner.archive.reset(archive);
    return why;
}

// Opens the inner archive entry `st` of `outer` as cheaply as it can be: where it lies when it is
// stored, else read out of it into memory or, when large, into an unnamed file.
std::string OpenInner(zip_t* outer, const zip_stat_t& st, InnerArchive& inner)
{
    const bool plain = (st.valid & ZIP_STAT_COMP_METHOD) && st.comp_method == ZIP_CM_STORE &&
                       (!(st.valid & ZIP_STAT_ENCRYPTION_METHOD) || st.encryption_method == ZIP_EM_NONE);
    if (plain && OpenWhereItLies(outer, st.index, inner).empty())
        return "";
    return st.size <= InMemoryUpTo ? OpenInMemory(outer, st.index, inner) : OpenFromSpool(outer, st.index, inner);
}

// One search: the query, what it hands on, and whether every layer was read.
class Search {
public:
    Search(const FindQuery& query, const FindVisitor& visitor) : query_(query), visitor_(visitor) {}

    void Path(const std::string& path)
    {
        const std::optional<DaySpan> stamp = StampOfArchive(NamePartOf(path));
        if (query_.date && stamp && !stamp->Overlaps(*query_.date))
            return;  // it cannot hold the date: left unread
        std::vector<std::string> layers {path};
        int err = 0;
        const os::Handle file = os::OpenToRead(path, err);
        os::FileInfo info;
        if (err != 0 || (err = os::InfoOf(file, info)) != 0)
            return Damaged(layers, os::ErrorText(err));
        if (!info.IsRegular())
            return Damaged(layers, "not a regular file");
        std::string why;
        const Archive archive = ReadArchive(file, why);
        if (!archive)
            return Damaged(layers, why);
        Entries(archive.get(), layers, stamp.has_value());
    }

    bool Sound() const { return sound_; }

    void Damaged(const std::vector<std::string>& layers, const std::string& reason)
    {
        sound_ = false;
        visitor_.damaged(layers, reason);
    }

private:
    static std::string_view NamePartOf(const std::string& path)
    {
        const size_t at = os::LastSeparator(path);
        return at == std::string::npos ? std::string_view(path) : std::string_view(path).substr(at + 1);
    }

    // `dated`: a layer on the way carries a stamp that covers the date looked for.
    void Entries(zip_t* archive, std::vector<std::string>& layers, bool dated)
    {
        const zip_int64_t count = zip_get_num_entries(archive, 0);
        for (zip_int64_t i = 0; i < count; ++i) {
            zip_stat_t st;
            zip_stat_init(&st);
            if (zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &st) != 0 || !st.name) {
                Damaged(layers, zip_error_strerror(zip_get_error(archive)));
                continue;
            }
            const std::string name = st.name;
            if (name.empty() || name.back() == '/')
                continue;  // a folder's entry holds nothing
            layers.push_back(name);
            Entry(archive, st, layers, dated);
            layers.pop_back();
        }
    }

    void Entry(zip_t* archive, const zip_stat_t& st, std::vector<std::string>& layers, bool dated)
    {
        const std::string_view leaf = LeafOf(st.name);
        const bool inner = IsArchiveName(leaf);
        if (MatchesWildcard(query_.pattern, leaf) || MatchesWildcard(query_.pattern, st.name) || (query_.date && dated && !inner))
            visitor_.hit(FoundEntry {layers, st.size, static_cast<int64_t>(st.mtime), st.crc}, archive, st.index);
        if (!inner)
            return;
        const std::optional<DaySpan> stamp = StampOfArchive(leaf);
        if (query_.date && stamp && !stamp->Overlaps(*query_.date))
            return;  // it cannot hold the date: left unread
        if (layers.size() > MostLayers)
            return Damaged(layers, "archives nested more than " + std::to_string(MostLayers) + " deep");
        InnerArchive opened;
        const std::string why = OpenInner(archive, st, opened);
        if (!why.empty())
            return Damaged(layers, why);
        Entries(opened.archive.get(), layers, dated || (query_.date && stamp));
    }

    const FindQuery& query_;
    const FindVisitor& visitor_;
    bool sound_ = true;
};

// "2026-03-14 22:00:00" in local time.
std::string LocalDateTime(std::int64_t seconds)
{
    std::tm local {};
    if (!os::LocalTime(static_cast<std::time_t>(seconds), local))
        return "?";
    char text[80];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                  local.tm_hour, local.tm_min, local.tm_sec);
    return text;
}

}  // namespace

std::optional<DaySpan> SpanOfDate(std::string_view text)
{
    for (const char separator : {'-', '_'})
        if (const auto stamp = StampIn(text, separator))
            return stamp->span;
    return std::nullopt;
}

std::optional<DaySpan> StampOfArchive(std::string_view name)
{
    if (!IsArchiveName(name))
        return std::nullopt;
    name.remove_suffix(4);
    for (const PeriodRow& row : Periods()) {
        // The stamp's parts follow the name's last `parts` separators, or come before its first ones.
        const size_t after = NthSeparator(name, row.parts, true), before = NthSeparator(name, row.parts, false);
        if (after != std::string_view::npos)
            if (const auto span = row.read(name.substr(after + 1), '_'))
                return span;
        if (before != std::string_view::npos)
            if (const auto span = row.read(name.substr(0, before), '_'))
                return span;
    }
    return std::nullopt;
}

FindQuery MakeQuery(const std::string& text)
{
    return FindQuery {text, SpanOfDate(text)};
}

std::string LayerPath(const std::vector<std::string>& layers)
{
    std::string path;
    for (const std::string& layer : layers)
        path += (path.empty() ? "" : " > ") + layer;
    return path;
}

std::string HitDate(const FoundEntry& hit)
{
    return LocalDateTime(hit.modified);
}

std::string HitLine(const FoundEntry& hit)
{
    return LayerPath(hit.layers) + "  " + std::to_string(hit.size) + "  " + HitDate(hit);
}

bool FindEntries(const FindQuery& query, const std::vector<std::string>& paths, const FindVisitor& visitor)
{
    Search search(query, visitor);
    for (const std::string& path : paths) {
        os::FileInfo info;
        if (os::InfoOfPath(path, info) != 0 || !info.IsFolder()) {
            search.Path(path);
            continue;
        }
        std::string why;
        const std::vector<std::string> archives = ArchivesIn(path, why);
        if (!why.empty())
            search.Damaged({path}, why);
        for (const std::string& archive : archives)
            search.Path(archive);
    }
    return search.Sound();
}

int RunFind(const std::string& pattern, const std::vector<std::string>& paths, std::ostream& out, std::ostream& errors)
{
    size_t hits = 0;
    FindVisitor visitor;
    visitor.hit = [&](const FoundEntry& hit, zip_t*, zip_uint64_t) {
        out << HitLine(hit) << '\n';
        ++hits;
    };
    visitor.damaged = [&](const std::vector<std::string>& layers, const std::string& reason) {
        out.flush();
        errors << "cannot read " << LayerPath(layers) << ": " << reason << std::endl;
    };
    const bool sound = FindEntries(MakeQuery(pattern), paths, visitor);
    out.flush();
    return hits > 0 && sound ? 0 : 1;
}
