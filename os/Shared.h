#pragma once

#include "os/Error.h"
#include "os/Handle.h"

#include <cstdint>

// What the implementations for each system share: plain C++ over the declared interface. Only
// os/posix/ and os/windows/ include this.
namespace os::shared {

// Copies `size` bytes (or up to the end) of `in` from offset `from` on, to the position of `out`,
// through a buffer.
Error CopyThroughBuffer(const Handle& in, const Handle& out, std::uint64_t from, std::uint64_t size);

}  // namespace os::shared
