#include "run/Find.h"

#include "os/Error.h"
#include "os/Paths.h"
#include "os/System.h"
#include "run/DateStamp.h"
#include "source/Wildcard.h"
#include "zip/ArchiveFolders.h"
#include "zip/ArchiveWalk.h"
#include "zip/ZipRecords.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <initializer_list>
#include <ostream>
#include <span>
#include <type_traits>
#include <utility>

namespace {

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

// "2026-03-14 22:00:00" in local time.
std::string LocalDateTime(std::int64_t seconds)
{
    std::tm local {};
    if (os::LocalTime(static_cast<std::time_t>(seconds), local))
        return "?";
    char text[80];
    (void)std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                        local.tm_hour, local.tm_min, local.tm_sec);
    return text;
}

// The local day `seconds` falls on, as days since 1970-01-01; none when the clock cannot tell.
std::optional<std::int64_t> LocalDay(std::int64_t seconds)
{
    std::chrono::local_seconds local;
    if (LocalTimeOf(static_cast<std::time_t>(seconds), local))
        return std::nullopt;
    return std::chrono::floor<std::chrono::days>(local).time_since_epoch().count();
}

// The stamp of the nearest archive on `path` (the file's path, then the names of the archives
// inside it, innermost last) that carries one; none when no archive on it does.
std::optional<DaySpan> NearestStamp(const std::vector<std::string>& path)
{
    for (auto layer = path.rbegin(); layer != path.rend(); ++layer) {
        const std::string& name = *layer;
        const size_t separator = layer + 1 == path.rend() ? os::LastSeparator(name) : name.find_last_of("/\\");
        if (auto stamp = StampOfArchive(separator == std::string::npos ? name : name.substr(separator + 1)))
            return stamp;
    }
    return std::nullopt;
}

// One search over the walk: the query, what it hands on, and whether every layer was read.
class Search : public WalkVisitor {
public:
    Search(const FindQuery& query, const FindVisitor& visitor, WalkBudget& budget)
        : query_(query), visitor_(visitor), budget_(budget)
    {
    }

    bool Sound() const { return sound_; }

    // For a date: an archive may hold a journal of it unless its stamp lies outside the date (or it
    // has none, and no archive it lies in has one within the date) and it was written before the
    // date began, days to spare.
    bool Wants(const Candidate& candidate) override
    {
        if (!query_.date)
            return true;
        const std::optional<DaySpan> stamp = StampOfArchive(candidate.name);
        if (stamp ? stamp->Overlaps(*query_.date) : candidate.holder && StampedWithin(candidate.holder->Path()))
            return true;
        const std::optional<std::int64_t> written = LocalDay(candidate.modified);
        return !written || *written >= query_.date->first - WrittenBeforeByDays;
    }

    void Entered(const ArchiveLayer&) override {}

    void Entry(const ArchiveLayer& layer, std::size_t index) override
    {
        const std::string name = layer.NameOf(index);
        if (name.empty() || name.back() == '/')
            return;  // a folder's entry holds nothing
        const std::string leaf = LeafOf(name);
        const ZipEntryRecord& record = layer.Records().entries[index];
        if (!MatchesWildcard(query_.pattern, leaf) && !MatchesWildcard(query_.pattern, name) &&
            !(query_.date && !IsArchiveName(leaf) && OfTheDate(layer, record)))
            return;
        if (!budget_.Spend(WalkBudget::Hits))
            return;
        std::vector<std::string> layers = layer.Path();
        layers.push_back(name);
        // Read by no one the archive's file keeps out, nor by anyone its own mode does not let in;
        // written as its mode says (a read-only archive makes no read-only copies).
        const std::uint32_t own = record.Permissions();
        const std::uint32_t most = (layer.FilePermissions() | 0222) & (own != 0 ? own : 0777) & 0666;
        visitor_.hit(FoundEntry {std::move(layers), record.size, record.Modified(), record.crc, most}, layer.Zip(), index);
    }

    void NotRead(const std::vector<std::string>& path, const Unread& why) override
    {
        sound_ = false;
        visitor_.damaged(path, why.reason);
    }

private:
    bool StampedWithin(const std::vector<std::string>& path) const
    {
        const std::optional<DaySpan> stamp = NearestStamp(path);
        return stamp && stamp->Within(*query_.date);
    }

    // A journal of the date: the nearest archive with a stamp was stamped within it, or its own time falls on it.
    bool OfTheDate(const ArchiveLayer& layer, const ZipEntryRecord& record) const
    {
        if (StampedWithin(layer.Path()))
            return true;
        const std::optional<std::int64_t> day = LocalDay(record.Modified());
        return day && *day >= query_.date->first && *day <= query_.date->last;
    }

    const FindQuery& query_;
    const FindVisitor& visitor_;
    WalkBudget& budget_;
    bool sound_ = true;
};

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
    // The text serves as both pattern and date, so "2026" finds entries of that name as well as
    // those archived in that year.
    return FindQuery {text, SpanOfDate(text)};
}

std::string LayerPath(const std::vector<std::string>& layers)
{
    std::string path;
    for (const std::string& layer : layers)
        path += (path.empty() ? "" : " > ") + ShownName(layer);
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

FindOutcome FindEntries(const FindQuery& query, const std::vector<std::string>& paths, const FindVisitor& visitor,
                        const WalkLimits& limits)
{
    WalkBudget budget(limits);
    Search search(query, visitor, budget);
    WalkArchives(paths, budget, search);
    return {search.Sound() && !budget.Over(), budget.Exceeded()};
}

std::string StoppedLine(const std::string& stopped)
{
    return "stopped: " + stopped + "; what was found before is listed";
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
    const FindOutcome outcome = FindEntries(MakeQuery(pattern), paths, visitor);
    out.flush();
    if (!outcome.stopped.empty())
        errors << StoppedLine(outcome.stopped) << std::endl;
    return hits > 0 && outcome.sound ? 0 : 1;
}
