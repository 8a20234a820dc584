// Reading what srun says: range lists, the labels on the tasks' lines and
// srun's own messages.
#include <gtest/gtest.h>

#include "fleet/slurm/says.hpp"

namespace speedgauge::fleet::slurm {
namespace {

// Checks three readers of srun's text, each by a table of inputs run through one loop. rangelist
// turns a list such as "0-2,5" into task numbers, unlabel splits a task's number from its line,
// and srunsays sorts srun's own messages by kind and pulls out the job, step, nodes, tasks and
// message. The cases share no state, and input that does not fit is answered with an empty
// optional, an empty field or a plainer kind.
TEST(FleetSrun, RangeLists)
{
    struct Case {
        const char *list;
        // A bad list is refused whole: "1," gives nullopt, not the 1 that could be read before the
        // comma.
        std::optional<std::vector<int>> numbers;
    };
    // Order and repeats are kept, so "7,7" gives 7 twice. A range that runs backwards is refused,
    // and so is 1234567890, though it would fit a 32-bit int.
    const Case cases[] = {
        {"3", std::vector<int>{3}},
        {"0-2,5", std::vector<int>{0, 1, 2, 5}},
        {"7,7", std::vector<int>{7, 7}},
        {"", std::nullopt},
        {"1,", std::nullopt},
        {"3-1", std::nullopt},
        {"1-", std::nullopt},
        {"a", std::nullopt},
        {"-1", std::nullopt},
        {"1234567890", std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(rangelist(c.list), c.numbers) << c.list;
    // The limit holds before anything is expanded.
    EXPECT_EQ(rangelist("0-3", 4), (std::vector<int>{0, 1, 2, 3}));
    // Both ends count: 0-4 is five numbers, one over the limit of 4.
    EXPECT_EQ(rangelist("0-4", 4), std::nullopt);
    // The limit is on the whole list: 0-2 and 5-6 would each fit alone, but together they make 3 +
    // 2 = 5.
    EXPECT_EQ(rangelist("0-2,5-6", 4), std::nullopt);
    EXPECT_EQ(rangelist("0-999999999", 10), std::nullopt);
}

TEST(FleetSrun, LabelsComeOff)
{
    struct Case {
        const char *line;
        std::optional<int> task;
        const char *text;
    };
    // A label is a number, which may be padded on the left, then a colon and a space. Only the
    // first is taken off, so "120: a: b" leaves "a: b", and "12: " is an empty line of task 12.
    // Without a label the line comes back whole with no task, as it does for eleven digits.
    const Case cases[] = {
        {"0: {\"a\":1}", 0, "{\"a\":1}"},
        {" 7: text", 7, "text"},
        {"12: ", 12, ""},
        {"120: a: b", 120, "a: b"},
        {"{\"a\":1}", std::nullopt, "{\"a\":1}"},
        {"x1: text", std::nullopt, "x1: text"},
        {"1:text", std::nullopt, "1:text"},
        {": text", std::nullopt, ": text"},
        {"12345678901: x", std::nullopt, "12345678901: x"},
    };
    for (const auto &c : cases) {
        const Labelled l = unlabel(c.line);
        EXPECT_EQ(l.task, c.task) << c.line;
        EXPECT_EQ(l.text, c.text) << c.line;
    }
}

// The step of a launch, which inside an allocation a stop cancels alone.
TEST(FleetSrun, TheStepOfALaunch)
{
    struct Case {
        const char *line;
        const char *step;
    };
    // Both halves of the id must be numbers. The last three lines are still read as srun's
    // messages, but their step stays empty.
    const Case cases[] = {
        {"srun: launching StepId=18.0 on host n2, 1 tasks: 1", "18.0"},
        {"srun: launching StepId=4.12 on host n1, 1 tasks: 0", "4.12"},
        {"srun: launching StepId=18 on host n2, 1 tasks: 1", ""},
        {"srun: launching StepId=18.x on host n2, 1 tasks: 1", ""},
        {"srun: launching StepId=.0 on host n2, 1 tasks: 1", ""},
    };
    for (const auto &c : cases) {
        const auto says = srunsays(c.line);
        // An assertion that ends the test here, since the next line dereferences the optional.
        ASSERT_TRUE(says) << c.line;
        EXPECT_EQ(says->step, c.step) << c.line;
    }
}

// srun's messages as Slurm 22.05 writes them with --verbose.
TEST(FleetSrun, WhatSrunSays)
{
    using What = SrunSays::What;
    struct Case {
        const char *line;
        What what;
        // Set only where the message gives the job itself: "StepId=18.0" in a launch leaves it
        // empty.
        std::optional<long> job;
        const char *node;  // the node list of an allocation
        std::vector<int> tasks;
        const char *message;
    };
    // Near misses fall back instead of failing. "task one" is not a number, so that line becomes a
    // plain error that keeps its text after "srun: ", while "job x queued" becomes chatter with no
    // message. A warning is also of the error kind. Of the two lines on step creation, only
    // "temporarily disabled" gives the job and the reason.
    const Case cases[] = {
        {"srun: job 14 queued and waiting for resources", What::queued, 14, "", {}, ""},
        {"srun: jobid 18: nodes(3):`n[1-3]', cpu counts: 1(x3)",
         What::allocated,
         18,
         "n[1-3]",
         {},
         ""},
        {"srun: launching StepId=18.0 on host n2, 1 tasks: 1", What::launched, {}, "n2", {1}, ""},
        {"srun: Job 8 step creation temporarily disabled, retrying (Requested nodes are busy)",
         What::stepwaits,
         8,
         "",
         {},
         "Requested nodes are busy"},
        {"srun: Job 8 step creation still disabled, retrying", What::chatter, {}, "", {}, ""},
        {"srun: launch/slurm: _task_finish: n1: task 0: Completed",
         What::ended,
         {},
         "n1",
         {0},
         "Completed"},
        {"srun: error: n2: task 1: Exited with exit code 3",
         What::ended,
         {},
         "n2",
         {1},
         "Exited with exit code 3"},
        {"srun: error: node-7: tasks 0-2,5: Killed",
         What::ended,
         {},
         "node-7",
         {0, 1, 2, 5},
         "Killed"},
        {"srun: error: Task launch for StepId=9.0 failed on node n2: Communication connection "
         "failure",
         What::launchfailed,
         {},
         "n2",
         {},
         "Communication connection failure"},
        {"srun: error: Node failure on n3", What::nodefailed, {}, "n3", {}, ""},
        {"srun: job time limit to be reached at Tue Dec 22 11:48:40 2026",
         What::timelimit,
         {},
         "",
         {},
         ""},
        {"srun: error: Unable to allocate resources: Invalid partition name specified",
         What::error,
         {},
         "",
         {},
         "error: Unable to allocate resources: Invalid partition name "
         "specified"},
        {"srun: error: n2: task one: Exited",
         What::error,
         {},
         "",
         {},
         "error: n2: task one: "
         "Exited"},
        {"srun: Warning: can't run 1 processes on 3 nodes",
         What::error,
         {},
         "",
         {},
         "Warning: can't run 1 processes on 3 nodes"},
        {"srun: Job step aborted: Waiting up to 4 seconds for job step to finish.",
         What::chatter,
         {},
         "",
         {},
         ""},
        {"srun: nodes               : 3", What::chatter, {}, "", {}, ""},
        {"srun: job x queued and waiting for resources", What::chatter, {}, "", {}, ""},
    };
    for (const auto &c : cases) {
        const auto says = srunsays(c.line);
        ASSERT_TRUE(says) << c.line;
        EXPECT_EQ(says->what, c.what) << c.line;
        EXPECT_EQ(says->job, c.job) << c.line;
        // One column serves two fields: an allocation is checked by its node list, left unexpanded
        // as "n[1-3]", and the other kinds by their single node.
        EXPECT_EQ(says->what == What::allocated ? says->nodelist : says->node, c.node) << c.line;
        EXPECT_EQ(says->tasks, c.tasks) << c.line;
        EXPECT_EQ(says->message, c.message) << c.line;
    }
    EXPECT_EQ(srunsays("srun: jobid 18: nodes(3):`n[1-3]', cpu counts: 1(x3)")->nodecount, 3);
    // The prefix must open the line: with a task's label before it, even "srun: error:" is not
    // taken as srun's own message.
    for (const char *other : {"1: srun: error: n2: task 1: x", "slurmstepd: error: x", "x"})
        EXPECT_FALSE(srunsays(other)) << other;
}

}  // namespace
}  // namespace speedgauge::fleet::slurm
