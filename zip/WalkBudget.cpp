#include "zip/WalkBudget.h"

#include <iterator>

namespace {

std::string SizeText(std::uint64_t n)
{
    return n % (1ull << 30) == 0 ? std::to_string(n >> 30) + " GiB" : std::to_string(n) + " bytes";
}

}  // namespace

WalkBudget::Spent WalkBudget::SpentNow() const
{
    return spent_;
}

void WalkBudget::GiveBack(const Spent& from, const Spent& to)
{
    for (std::size_t k = 0; k < std::size(spent_.of); ++k)
        spent_.of[k] -= to.of[k] - from.of[k];
}

bool WalkBudget::Spend(Kind kind, std::uint64_t n)
{
    if (Over())
        return false;
    const std::uint64_t limits[] = {limits_.names, limits_.archives, limits_.entries, limits_.bytes, limits_.hits};
    static_assert(std::size(limits) == std::size(Spent {}.of));
    std::uint64_t& spent = spent_.of[kind];
    if (spent + n > limits[kind] && settle_ && settle_())
        return false;
    spent += n;
    if (spent <= limits[kind])
        return true;
    const std::uint64_t limit = limits[kind];
    switch (kind) {
    case Names:
        exceeded_ = std::to_string(limit) + " names listed in folders, the most one walk lists";
        break;
    case Archives:
        exceeded_ = std::to_string(limit) + " archives opened, the most one walk opens";
        break;
    case Entries:
        exceeded_ = std::to_string(limit) + " entries read, the most one walk reads";
        break;
    case Bytes:
        exceeded_ = SizeText(limit) + " decoded out of archives inside archives, the most one walk decodes";
        break;
    case Hits:
        exceeded_ = std::to_string(limit) + " entries found, the most one search lists";
        break;
    }
    return false;
}
