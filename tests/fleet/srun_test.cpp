// Talking to srun: the command, host lists, the labels on the tasks' lines,
// srun's word on how tasks ended, and the tasks that gave no line.
#include <gtest/gtest.h>

#include "fleet/srun.hpp"

namespace speedgauge::fleet {
namespace {

TEST(FleetSrun, TheCommand)
{
    RunOptions o;
    o.report = "/opt/sg/bin/speedgauge-report";
    o.nodes = 3;
    o.reportargs = {"--opening", "44444455", "--runs", "3"};
    const std::vector<std::string> head{"srun",
                                        "--label",
                                        "--ntasks-per-node=1",
                                        "--exclusive",
                                        "--kill-on-bad-exit=0",
                                        "--job-name=speedgauge-fleet"};
    auto expect = head;
    expect.insert(expect.end(), {"--nodes=3", "/opt/sg/bin/speedgauge-report", "--json",
                                 "--opening", "44444455", "--runs", "3"});
    EXPECT_EQ(srunargv(o), expect);

    o.nodes.reset();
    o.nodelist = "n[1-3]";
    o.partition = "fast nodes; rm -rf /";  // one argument, whatever it holds
    o.broadcast = true;
    o.reportargs = {};
    expect = head;
    expect.insert(expect.end(), {"--partition=fast nodes; rm -rf /", "--nodelist=n[1-3]",
                                 "--bcast=/tmp/", "/opt/sg/bin/speedgauge-report", "--json"});
    EXPECT_EQ(srunargv(o), expect);
}

TEST(FleetSrun, HostListCounts)
{
    struct Case {
        const char *list;
        std::optional<int> count;
    };
    const Case cases[] = {
        {"n1", 1},
        {"n1,n2", 2},
        {"n[1-3]", 3},
        {"n[1-3,7,10-11]", 6},
        {"n[01-16],gpu7", 17},
        {"r[1-2]n[1-3]", 6},
        {"n[1-3]x", 3},
        {"", std::nullopt},
        {"n1,,n2", std::nullopt},
        {"n[3-1]", std::nullopt},
        {"n[1-", std::nullopt},
        {"n[a-b]", std::nullopt},
        {"n1]", std::nullopt},
        {"n[]", std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(hostlistcount(c.list), c.count) << c.list;
}

TEST(FleetSrun, LabelsComeOff)
{
    struct Case {
        const char *line;
        std::optional<int> task;
        const char *text;
    };
    const Case cases[] = {
        {"0: {\"a\":1}", 0, "{\"a\":1}"},
        {" 7: text", 7, "text"},
        {"12: ", 12, ""},
        {"120: a: b", 120, "a: b"},
        {"{\"a\":1}", std::nullopt, "{\"a\":1}"},
        {"x1: text", std::nullopt, "x1: text"},
        {"1:text", std::nullopt, "1:text"},
        {": text", std::nullopt, ": text"},
    };
    for (const auto &c : cases) {
        const Labelled l = unlabel(c.line);
        EXPECT_EQ(l.task, c.task) << c.line;
        EXPECT_EQ(l.text, c.text) << c.line;
    }
}

TEST(FleetSrun, HowTasksEnded)
{
    const auto one = taskend("srun: error: n2: task 1: Exited with exit code 3");
    ASSERT_TRUE(one);
    EXPECT_EQ(one->node, "n2");
    EXPECT_EQ(one->tasks, std::vector<int>{1});
    EXPECT_EQ(one->message, "Exited with exit code 3");
    const auto several = taskend("srun: error: node-7: tasks 0-2,5: Killed");
    ASSERT_TRUE(several);
    EXPECT_EQ(several->node, "node-7");
    EXPECT_EQ(several->tasks, (std::vector<int>{0, 1, 2, 5}));
    EXPECT_EQ(several->message, "Killed");
    for (const char *other : {"srun: error: Unable to allocate resources: Invalid partition name",
                              "srun: Job step aborted", "1: srun: error: n2: task 1: x",
                              "srun: error: n2: task one: Exited"})
        EXPECT_FALSE(taskend(other)) << other;
}

TEST(FleetSrun, TasksThatGaveNoLine)
{
    TaskNews news;
    news.lines = {{0, 1}, {2, 3}};
    news.ends[1] = {"n2", {1}, "Exited with exit code 1"};
    news.said[1] = {"speedgauge-report: --copies: too many",
                    "Run 'speedgauge-report --help' for the usage."};
    news.said[3] = {"Segmentation fault"};
    const auto failed = nolines(5, news);
    ASSERT_EQ(failed.size(), 3u);
    EXPECT_EQ(failed[0].node, "n2");
    EXPECT_EQ(failed[0].where, "task 1");
    EXPECT_EQ(failed[0].reason, "no line: Exited with exit code 1; it said: speedgauge-report: "
                                "--copies: too many | Run 'speedgauge-report --help' for the "
                                "usage.");
    EXPECT_EQ(failed[1].node, "");
    EXPECT_EQ(failed[1].where, "task 3");
    EXPECT_EQ(failed[1].reason, "no line; it said: Segmentation fault");
    EXPECT_EQ(failed[2].where, "task 4");
    EXPECT_EQ(failed[2].reason, "no line");
}

}  // namespace
}  // namespace speedgauge::fleet

namespace speedgauge::fleet {
namespace {

// A report line cut anywhere, as srun cuts it at 1024 bytes, comes together
// again, even with another task's lines between its pieces and braces and
// escaped quotes in its strings.
TEST(FleetSrun, PiecesOfALineAreJoinedByTask)
{
    const std::string line =
        R"({"a":"}{ \"[ \\","b":[1,{"c":"]"}],"d":{"e":"x\\\"}"},"f":"\u007b"})";
    for (std::size_t cut = 1; cut < line.size(); cut++) {
        Joiner j;
        EXPECT_EQ(j.add(2, line.substr(0, cut)), std::nullopt) << cut;
        EXPECT_EQ(j.add(0, "{\"other\":1}"), "{\"other\":1}") << cut;
        EXPECT_EQ(j.add(2, line.substr(cut)), line) << cut;
        EXPECT_TRUE(j.rest().empty());
    }
    // Three pieces, and lines that are no JSON pass as they are.
    Joiner j;
    EXPECT_EQ(j.add(1, "Segmentation fault"), "Segmentation fault");
    EXPECT_EQ(j.add(1, ""), "");
    EXPECT_EQ(j.add(1, line.substr(0, 10)), std::nullopt);
    EXPECT_EQ(j.add(1, line.substr(10, 20)), std::nullopt);
    EXPECT_EQ(j.add(1, line.substr(30)), line);
    // A task that ends mid-line leaves what it printed.
    EXPECT_EQ(j.add(3, "{\"cut\":"), std::nullopt);
    EXPECT_EQ(j.rest(), (std::vector<std::pair<int, std::string>>{{3, "{\"cut\":"}}));
}

}  // namespace
}  // namespace speedgauge::fleet
