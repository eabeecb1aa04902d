#include "trust/TrustRules.h"

#include <gtest/gtest.h>

namespace {

// Who owns the folder, who else may write in it, whether it is sticky, and who runs: what a run
// trusts there. Only a privileged run distrusts anything.
struct TrustCase {
    RunPlace place;
    Control control;
    bool privileged;
    const char* refusal;  // a part of the reason, or "" when trusted
};

constexpr Control Own {false, false, false};
constexpr Control OthersOwn {true, false, false};
constexpr Control GroupWritable {false, true, false};
constexpr Control Sticky {false, true, true};
constexpr Control OthersOwnSticky {true, true, true};

const TrustCase trustCases[] = {
    // The journals' folder: its owner may be anyone; others may not swap its files.
    {RunPlace::Source, Own, true, ""},
    {RunPlace::Source, OthersOwn, true, ""},
    {RunPlace::Source, GroupWritable, true, "other users may write to this folder"},
    {RunPlace::Source, Sticky, true, ""},
    {RunPlace::AboveSource, OthersOwn, true, ""},
    {RunPlace::AboveSource, GroupWritable, true, "in which other users may rename files"},
    {RunPlace::AboveSource, Sticky, true, ""},
    // Where the only copy lies: root's or the runner's own, no renames by others.
    {RunPlace::Working, OthersOwn, true, "which another user owns"},
    {RunPlace::Working, GroupWritable, true, "in which other users may rename files"},
    {RunPlace::Working, Sticky, true, ""},
    {RunPlace::AboveWorking, OthersOwnSticky, true, "which another user owns"},
    {RunPlace::Destination, OthersOwn, true, "which another user owns"},
    {RunPlace::Destination, GroupWritable, true, "in which other users may rename files"},
    {RunPlace::Destination, Sticky, true, ""},
    // The script says what root reads and deletes.
    {RunPlace::Script, Own, true, ""},
    {RunPlace::Script, OthersOwn, true, "another user owns it"},
    {RunPlace::Script, GroupWritable, true, "other users may write to it"},
    {RunPlace::AboveScript, OthersOwn, true, "which another user owns"},
    {RunPlace::AboveScript, GroupWritable, true, "in which other users may rename files"},
    {RunPlace::AboveScript, Sticky, true, ""},
    // A user's own run meets nothing that user could not change anyway.
    {RunPlace::Working, OthersOwn, false, ""},
    {RunPlace::Script, GroupWritable, false, ""},
    {RunPlace::Source, GroupWritable, false, ""},
};

TEST(Distrust, RefusesWhatAnotherUserControlsWhereARootRunWouldBeTheirTool)
{
    for (const TrustCase& c : trustCases) {
        const std::string why = Distrust(c.place, c.control, c.privileged, "shared");
        SCOPED_TRACE(static_cast<int>(c.place));
        if (*c.refusal == '\0')
            EXPECT_EQ(why, "");
        else
            EXPECT_NE(why.find(c.refusal), std::string::npos) << why;
    }
}

}  // namespace
