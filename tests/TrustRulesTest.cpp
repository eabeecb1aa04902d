#include "trust/TrustRules.h"

#include <gtest/gtest.h>

namespace {

// Who owns the folder, who else may write in it, whether it is sticky, and who runs: what a run
// trusts there. Only a privileged run distrusts anything.
struct TrustCase {
    Place place;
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
    {Place::Source, Own, true, ""},
    {Place::Source, OthersOwn, true, ""},
    {Place::Source, GroupWritable, true, "other users may write to this folder"},
    {Place::Source, Sticky, true, ""},
    {Place::AboveSource, OthersOwn, true, ""},
    {Place::AboveSource, GroupWritable, true, "in which other users may rename files"},
    {Place::AboveSource, Sticky, true, ""},
    // Where the only copy lies: root's or the runner's own, no renames by others.
    {Place::Working, OthersOwn, true, "which another user owns"},
    {Place::Working, GroupWritable, true, "in which other users may rename files"},
    {Place::Working, Sticky, true, ""},
    {Place::AboveWorking, OthersOwnSticky, true, "which another user owns"},
    {Place::Destination, OthersOwn, true, "which another user owns"},
    {Place::Destination, GroupWritable, true, "in which other users may rename files"},
    {Place::Destination, Sticky, true, ""},
    // The script says what root reads and deletes.
    {Place::Script, Own, true, ""},
    {Place::Script, OthersOwn, true, "another user owns it"},
    {Place::Script, GroupWritable, true, "other users may write to it"},
    {Place::AboveScript, OthersOwn, true, "which another user owns"},
    {Place::AboveScript, GroupWritable, true, "in which other users may rename files"},
    {Place::AboveScript, Sticky, true, ""},
    // A user's own run meets nothing that user could not change anyway.
    {Place::Working, OthersOwn, false, ""},
    {Place::Script, GroupWritable, false, ""},
    {Place::Source, GroupWritable, false, ""},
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
