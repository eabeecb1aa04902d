#pragma once

#include <cstddef>
#include <functional>

// Calls `each(i)` for every i below `count`, on several threads where there are enough of them to
// be worth one, and no more than `mostThreads`: for asking after many files, where each question is
// a wait on the system more than work (under Wine, a round trip to its server), and the waits can
// overlap; beyond eight, the system answering them is the one that waits. Where no thread can be
// started, the calling thread does the rest. What `each` throws is thrown here, for the lowest `i`
// that threw, once every call has returned.
void ForEachSideBySide(std::size_t count, const std::function<void(std::size_t)>& each, std::size_t mostThreads = 8);

// Questions that open a file and close it again each take the process's table of open files, which
// more threads than this only queue for.
constexpr std::size_t OpeningThreads = 4;
