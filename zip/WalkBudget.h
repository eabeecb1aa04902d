#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>

// The bounds of one reading back of archives (--verify, --find, --restore, the find window): over
// the folders and files named, their sub-folders, and the archives stored inside archives. However
// the archives are made, a walk ends within them, and holds no more than `memory` bytes of archives
// and `heldEntries` entries (`heldDirectory` bytes of central directory) in memory at once.
struct WalkLimits {
    std::size_t deepestArchive = 16;  // archives inside archives, the one named the first
    std::size_t deepestFolder = 16;  // folders below the one named
    std::uint64_t names = 1'000'000;  // names listed in folders
    std::uint64_t archives = 20'000;  // archives opened
    std::uint64_t entries = 10'000'000;  // entries read from central directories
    std::uint64_t bytes = 16ull << 30;  // decoded out of archives to read the archives inside them, and to check those
    std::uint64_t hits = 100'000;  // entries a search hands on
    std::uint64_t memory = 16u << 20;  // archives inside archives held in memory; more go to an unnamed temporary file
    std::uint64_t heldEntries = 200'000;  // in the archives open at once: one and those it lies in
    std::uint64_t heldDirectory = 32u << 20;
};

// What a walk has spent of its limits. Each Spend call counts; once one passes its limit the walk is
// over, and Exceeded() says which ("20000 archives opened, the most one walk opens").
class WalkBudget {
public:
    enum Kind { Names, Archives, Entries, Bytes, Hits };

    explicit WalkBudget(const WalkLimits& limits = {}) : limits_(limits) {}
    const WalkLimits& Limits() const { return limits_; }

    // Spends `n` of `kind`: false once the walk is over.
    bool Spend(Kind kind, std::uint64_t n = 1);
    bool Over() const { return !exceeded_.empty(); }
    const std::string& Exceeded() const { return exceeded_; }

    // What has been spent of each kind.
    struct Spent {
        std::uint64_t of[Hits + 1] = {};
    };
    Spent SpentNow() const;
    // Gives back what was spent from `from` to `to`, two readings of SpentNow, `from` the earlier.
    void GiveBack(const Spent& from, const Spent& to);
    // For a walk that runs ahead of what decides where it ends (checks still out that may end it
    // earlier): before a spend would end the walk, `settle` is called, which may give back what was
    // spent past where the walk in order would have ended, and says whether the walk in hand ends
    // there anyway. Then the spend is refused and not counted, and the walk is not over; else the
    // spend is counted again against what is left.
    void BeforeEnd(std::function<bool()> settle) { settle_ = std::move(settle); }

    // What the archives open at once hold: taken as one is opened, given back as it closes.
    struct Held {
        std::uint64_t memory = 0, entries = 0, directory = 0;
    };
    Held& HeldNow() { return held_; }

private:
    WalkLimits limits_;
    Spent spent_;
    std::function<bool()> settle_;
    std::string exceeded_;
    Held held_;
};
