#pragma once

#include "os/Handle.h"

#include <cstdint>
#include <string>

// What the implementations for each system share: plain C++ over the declared interface. Only
// os/posix/ and os/windows/ include this.
namespace os::shared {

// Copies `size` bytes (or up to the end) of `in` from offset `from` on, to the position of `out`,
// through a buffer. 0 or an error.
int CopyThroughBuffer(const Handle& in, const Handle& out, std::uint64_t from, std::uint64_t size);

// Why the open folder, reached through the path's part `part`, may not be trusted on a destination's
// path: another user owns it or may rename files in it, and could swap what lies below for folders
// of their own. "" when it may be trusted.
std::string FolderOfOthers(const Handle& folder, const std::string& part);

}  // namespace os::shared
