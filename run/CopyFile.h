#pragma once

#include <string>

// Copies `source` over `target` whole or not at all: the bytes go to a temporary file in the
// target's folder, which is flushed and then renamed over the target. Raises a Failure naming
// the target and the reason; the source is never touched.
void CopyFileReplacing(const std::string& source, const std::string& target);
