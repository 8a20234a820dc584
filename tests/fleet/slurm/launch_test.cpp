// The srun command, and the nodes of a step.
#include <gtest/gtest.h>

#include "fleet/slurm/launch.hpp"

namespace speedgauge::fleet::slurm {
namespace {

TEST(FleetSrun, TheCommand)
{
    SrunJob o;
    o.report = "/opt/sg/bin/speedgauge-report";
    o.nodes = 3;
    o.timelimit = 15;
    o.reportargs = {"--opening", "44444455", "--runs", "3"};
    const std::vector<std::string> head{"srun",
                                        "--label",
                                        "--verbose",
                                        "--ntasks-per-node=1",
                                        "--exclusive",
                                        "--kill-on-bad-exit=0",
                                        "--job-name=speedgauge-fleet",
                                        "--time=15"};
    auto expect = head;
    expect.insert(expect.end(), {"--nodes=3", "--ntasks=3", "/opt/sg/bin/speedgauge-report",
                                 "--json", "--opening", "44444455", "--runs", "3"});
    EXPECT_EQ(srunargv(o), expect);

    o.nodes = 0;
    o.nodelist = "n[1-3]";
    o.partition = "fast nodes; rm -rf /";  // one argument, whatever it holds
    o.broadcast = true;
    o.reportargs = {};
    expect = head;
    expect.insert(expect.end(), {"--partition=fast nodes; rm -rf /", "--nodelist=n[1-3]",
                                 "--bcast=/tmp/", "/opt/sg/bin/speedgauge-report", "--json"});
    EXPECT_EQ(srunargv(o), expect);
}

// Inside an allocation a silent task's node comes from the nodes asked
// for, in the allocation's order, and only when they are all the step's.
TEST(FleetSrun, TheStepsNodesAreThoseAskedForOfTheAllocation)
{
    using Names = std::vector<std::string>;
    struct Case {
        std::optional<Names> asked;
        int count;
        Names nodes;
    };
    const Names allocation{"n1", "n2", "n3"};
    const Case cases[] = {
        {std::nullopt, 3, {"n1", "n2", "n3"}},
        {Names{"n3"}, 1, {"n3"}},
        {Names{"n3", "n1"}, 2, {"n1", "n3"}},  // Slurm's order, not the list's
        {std::nullopt, 2, {}},                 // which two is Slurm's choice
        {Names{"n3", "n9"}, 2, {}},            // n9 is not in the allocation
        {std::nullopt, 1, {}},                 // a step of one node of three
    };
    for (const auto &c : cases)
        EXPECT_EQ(stepnodes(allocation, c.asked, c.count), c.nodes) << c.count;
}

}  // namespace
}  // namespace speedgauge::fleet::slurm
