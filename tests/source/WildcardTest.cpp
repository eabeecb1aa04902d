#include "source/Wildcard.h"

#include "os/Text.h"

#include <gtest/gtest.h>

namespace {

// The one wildcard of Sourcepath's prefix, --find's pattern and the find window: '*' any run of
// characters, '?' one, every other character itself, case and all.
TEST(Wildcard, StarsTakeAnyRunAndQuestionMarksOneCharacter)
{
    const struct {
        const char* pattern;
        const char* name;
        bool matches;
    } cases[] = {
        {"*.*", "journal", true},  // every name, dotted or not
        {"*.*", "", true},
        {"*.?*", "journal", false},  // only "*.*" itself takes names without a dot
        {"journals*.*", "journals_old.log", true},
        {"journals*.*", "journal.log", false},
        {"till?.log", "till1.log", true},
        {"till?.log", "till10.log", false},
        {"till?.log", "till.log", false},
        {"?", "", false},
        {"*", "", true},
        {"", "", true},
        {"", "a", false},
        {"*.log", "till.log", true},
        {"*.log", "till.log.old", false},
        {"*.LOG", "till.log", false},  // case counts
        {"a*b*c", "aXbYbZc", true},  // the last '*' gives back what the next part needs
        {"a*b*c", "aXbYbZ", false},
        {"*b*b", "abab", true},
        {"*aab", "aaaab", true},
        {"*?", "x", true},
        {"*?*?", "x", false},
        {"**", "till.log", true},
        {"till*", "till", true},
        {"Day_2026_03_1?.zip", "Day_2026_03_14.zip", true},
        {"Day_2026_03_1?.zip", "Day_2026_03_4.zip", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MatchesWildcard(c.pattern, c.name), c.matches) << '"' << c.pattern << "\" against \"" << c.name << '"';
}

// A name is the system's text: bytes on POSIX, UTF-8 on Windows, where '?' and '*' take whole
// characters, never half of one.
TEST(Wildcard, AQuestionMarkTakesOneCharacterOfTheSystemsText)
{
    const bool characters = os::CharacterLength("\xe6\x97\xa5", 0) == 3;  // 日
    EXPECT_EQ(MatchesWildcard("?.log", "\xe6\x97\xa5.log"), characters);
    EXPECT_EQ(MatchesWildcard("???.log", "\xe6\x97\xa5.log"), !characters);
    EXPECT_EQ(MatchesWildcard("*?\xa5.log", "\xe6\x97\xa5.log"), !characters);  // no '*' ends inside a character there
    EXPECT_TRUE(MatchesWildcard("caf?.log", characters ? "caf\xc3\xa9.log" : "cafe.log"));
}

}  // namespace
