#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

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

    // What the archives open at once hold: taken as one is opened, given back as it closes.
    struct Held {
        std::uint64_t memory = 0, entries = 0, directory = 0;
    };
    Held& HeldNow() { return held_; }

private:
    WalkLimits limits_;
    std::uint64_t spent_[Hits + 1] = {};
    std::string exceeded_;
    Held held_;
};
