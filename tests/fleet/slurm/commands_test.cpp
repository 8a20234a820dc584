// What the fleet makes of Slurm's answers: pending reasons and node states.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fleet/slurm/commands.hpp"

namespace speedgauge::fleet::slurm {
namespace {

// Sorts the reasons Slurm gives for a pending job into those that waiting cannot clear and those
// it may, then node states into usable and not. A failing case prints its own word.
TEST(FleetSrun, PendingReasonsThatNeverClear)
{
    for (const char *never : {"PartitionNodeLimit", "PartitionTimeLimit", "PartitionConfig",
                              "QOSMaxNodePerJobLimit", "AssocMaxWallDurationPerJobLimit"})
        EXPECT_TRUE(neverreason(never)) << never;
    const std::string described = "Nodes required for job are DOWN, DRAINED or reserved for jobs "
                                  "in higher priority partitions";
    // PartitionDown and the long sentence with DOWN in it still count as reasons to wait out.
    for (const std::string &wait : std::vector<std::string>{
             "Resources", "Priority", "ReqNodeNotAvail", "PartitionDown", described, ""})
        EXPECT_FALSE(neverreason(wait)) << wait;
    for (const char *state : {"idle", "mixed", "allocated", "completing"})
        EXPECT_TRUE(usable({"n1", state, ""})) << state;
    // "idle*" is refused where "idle" passes, so the trailing star alone decides and a match on
    // the prefix would be wrong.
    for (const char *state : {"idle*", "down", "down*", "drained", "draining", "fail", "maint"})
        EXPECT_FALSE(usable({"n1", state, ""})) << state;
}

}  // namespace
}  // namespace speedgauge::fleet::slurm
