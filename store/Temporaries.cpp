#include "store/Temporaries.h"

#include "os/Files.h"

#include <cstddef>
#include <random>
#include <string_view>
#include <utility>
#include <vector>

namespace {

constexpr char Letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr size_t RandomLetters = 6;

std::string Marker(TemporaryKind kind)
{
    switch (kind) {
    case TemporaryKind::Work:
        return ".orvandel-work-";
    case TemporaryKind::Store:
        return ".orvandel-store-";
    case TemporaryKind::Restore:
        break;
    }
    return ".orvandel-restore-";
}

}  // namespace

os::Error CreateTemporary(const os::Handle& folder, const std::string& name, TemporaryKind kind, std::uint32_t permissions,
                          std::string& made, os::Handle& file)
{
    std::random_device seed;
    std::mt19937 random(seed());
    std::uniform_int_distribution<size_t> letter(0, sizeof Letters - 2);
    made.clear();  // a name is given only to a file made here: whatever else stands there is not ours
    os::Error err;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string candidate = kind == TemporaryKind::Restore ? Marker(kind) : "." + name + Marker(kind);
        for (size_t i = 0; i < RandomLetters; ++i)
            candidate += Letters[letter(random)];
        err = os::CreateAt(folder, candidate, permissions, file);
        if (!err)
            made = std::move(candidate);
        if (!err.Is(os::Condition::Exists))
            return err;
    }
    return err;  // every name taken
}

bool IsTemporary(const std::string& candidate, const std::string& name, TemporaryKind kind)
{
    const std::string marker = Marker(kind);
    if (kind == TemporaryKind::Restore && candidate.size() == marker.size() + RandomLetters && candidate.starts_with(marker))
        return candidate.find_first_not_of(Letters, marker.size()) == std::string::npos;
    if (candidate.size() < 2 + marker.size() + RandomLetters || candidate.front() != '.')
        return false;
    const size_t at = candidate.size() - RandomLetters - marker.size();  // where the marker must start
    const std::string_view archive(candidate.data() + 1, at - 1);
    return candidate.compare(at, marker.size(), marker) == 0 &&
           candidate.find_first_not_of(Letters, at + marker.size()) == std::string::npos && (name.empty() || archive == name);
}

void RemoveStaleTemporaries(const os::Handle& folder, const std::string& name, TemporaryKind kind)
{
    std::vector<std::string> names;
    (void)os::List(folder, names);  // the run itself names what is wrong with the folder
    for (const std::string& candidate : names) {
        os::FileInfo info;
        if (IsTemporary(candidate, name, kind) && !os::InfoAt(folder, candidate, info) && info.IsRegular() &&
            os::OwnedByRunner(info))
            (void)os::DeleteAt(folder, candidate);
    }
}
