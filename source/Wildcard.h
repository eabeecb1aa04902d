#pragma once

#include <string_view>

// Matches a file name against a pattern of '*' (any run of characters) and '?' (one character),
// case-sensitively. "*.*" matches every name, dotted or not, as users of such patterns expect.
bool MatchesWildcard(std::string_view pattern, std::string_view name);
