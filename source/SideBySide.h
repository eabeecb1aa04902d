#pragma once

#include <cstddef>
#include <functional>

// Calls `each(i)` for every i below `count`, on several threads where there are enough of them to
// be worth one: for asking after many files, where each question is a wait on the system more than
// work (under Wine, a round trip to its server), and the waits can overlap. Where no thread can be
// started, the calling thread does the rest. What `each` throws is thrown here, for the lowest `i`
// that threw, once every call has returned.
void ForEachSideBySide(std::size_t count, const std::function<void(std::size_t)>& each);
