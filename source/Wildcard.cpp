/*
 * Walks the name once with two cursors and, on a mismatch, goes back only to the latest '*', so it
 * needs no recursion.
 */
#include "source/Wildcard.h"

#include <cstddef>
#include <string>

bool MatchesWildcard(std::string_view pattern, std::string_view name)
{
    if (pattern == "*.*")
        return true;
    size_t p = 0, n = 0;
    size_t starP = std::string_view::npos, starN = 0;
    while (n < name.size()) {
        // A '*' in the pattern is kept out here, or a literal '*' in the name would use it up as
        // one character.
        if (p < pattern.size() && pattern[p] != '*' && (pattern[p] == '?' || pattern[p] == name[n])) {
            ++p;
            ++n;
        } else if (p < pattern.size() && pattern[p] == '*') {
            // The star takes nothing at first: "*ab" on "aab" fails at the second 'a', then
            // retries from there and matches.
            starP = p++;
            starN = n;
        } else if (starP != std::string_view::npos) {
            // Let the last '*' take one more character and try again from there.
            p = starP + 1;
            n = ++starN;
        } else {
            return false;
        }
    }
    // Stars left over can match nothing, so "a*" takes "a" but "a?" does not.
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}
