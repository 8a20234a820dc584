// The warnings decided from tables of run figures, at and around each
// threshold.
#include "report/warnings.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace speedgauge::report {
namespace {

// Keeps the order in which the warnings were decided, so comparing the result with a list of codes
// fails on a missing, an extra or a reordered warning.
std::vector<std::string> codes(const std::vector<Warning> &warnings)
{
    std::vector<std::string> out;
    out.reserve(warnings.size());
    for (const Warning &w : warnings)
        out.push_back(w.code);
    return out;
}

// Steal comes before faults here, while the returned aggregate ends with faults and then steal, so
// the return statement swaps them. Steal defaults to a known 0; std::nullopt makes it unknown.
RunFigures figures(std::int64_t user, std::int64_t system, std::int64_t wall,
                   std::optional<std::int64_t> steal = 0, std::int64_t faults = 0)
{
    return {user, system, wall, 488842, 0, faults, steal};
}

// STEADY and QUIET raise no warning by themselves, so a test that varies one input can compare the
// whole list of codes. Equal times leave no spread, and a load of 0.2 with no other runnable
// process stays below both busy limits.
const TimeStats STEADY{1000, 1000, 1000, 0.0};
const Conditions QUIET{0.2, 0, std::nullopt};

TEST(Warnings, Busy)
{
    struct Case {
        Conditions conditions;
        bool busy;
    };
    // Either figure is enough alone: a load of 1.0 or more, or one other runnable process. An
    // unknown figure raises nothing and does not hold back the other one, as the last two rows
    // show.
    const Case cases[] = {
        {QUIET, false},
        {{0.99, 0, std::nullopt}, false},
        {{1.0, 0, std::nullopt}, true},
        {{0.1, 1, std::nullopt}, true},
        {{std::nullopt, std::nullopt, std::nullopt}, false},  // nothing known, nothing said
        {{std::nullopt, 2, 3}, true},
        {{4.5, std::nullopt, 3}, true},
    };
    for (const auto &c : cases) {
        // The run has equal wall and CPU time, no steal and no faults, so busy is the only code
        // that may appear.
        const auto found =
            decidewarnings(c.conditions, {{"run 1", figures(1000, 0, 1000)}}, STEADY, 1);
        EXPECT_EQ(codes(found),
                  c.busy ? std::vector<std::string>{"busy"} : std::vector<std::string>{})
            << c.conditions.load_1min.value_or(-1) << " "
            << c.conditions.runnable_others.value_or(-1);
    }
    // Without any run, the conditions alone must yield the one warning. The load is printed with
    // two decimals, 2.5 as 2.50.
    const auto found = decidewarnings({2.5, 3, std::nullopt}, {}, STEADY, 1);
    ASSERT_EQ(found.size(), 1U);
    EXPECT_EQ(found[0].message, "the machine was busy before the first run: 3 other runnable "
                                "processes, 1-minute load 2.50; the runs shared the CPUs with "
                                "other work");
    // One process takes the singular. The load of 0.50 is under its limit and is still quoted
    // beside the process count that raised the warning.
    const auto one = decidewarnings({0.5, 1, std::nullopt}, {}, STEADY, 1);
    ASSERT_EQ(one.size(), 1U);
    EXPECT_EQ(one[0].message, "the machine was busy before the first run: 1 other runnable "
                              "process, 1-minute load 0.50; the runs shared the CPUs with other "
                              "work");
}

TEST(Warnings, EachRunsFigures)
{
    struct Case {
        RunFigures run;
        // The run's steal is a total over this many CPUs and is shared out among them before the
        // limits apply.
        int stealcpus;
        std::vector<std::string> codes;
    };
    using C = std::vector<std::string>;
    // A run waited when wall time exceeds user plus system time by more than 5 % of that CPU time
    // and by more than 10 ms: 1051 against 1000 passes both, 110 against 100 only the first. Steal
    // is divided by stealcpus, rounding up, and must then exceed both 10 ms and 1 % of the run:
    // 151 over 15 CPUs gives 11. One major fault is enough for swapped. The last row also fixes
    // the order of the three codes.
    const Case cases[] = {
        {figures(1000, 0, 1000), 1, C{}},
        {figures(1000, 0, 1050), 1, C{}},  // exactly 5 % more
        {figures(1000, 0, 1051), 1, C{"waited"}},
        {figures(950, 50, 1051), 1, C{"waited"}},  // system time counts as CPU time
        {figures(950, 50, 1050), 1, C{}},
        {figures(100, 0, 110), 1, C{}},  // 10 %, but only 10 ms: the clocks' resolution
        {figures(100, 0, 111), 1, C{"waited"}},
        {figures(2, 0, 12), 1, C{}},
        {figures(1000, 0, 1000, 10), 1, C{}},  // 1 %
        {figures(1000, 0, 1000, 11), 1, C{"stolen"}},
        {figures(5000, 0, 5000, 50), 1, C{}},
        {figures(5000, 0, 5000, 51), 1, C{"stolen"}},
        {figures(500, 0, 500, 10), 1, C{}},  // 2 %, but one tick
        {figures(500, 0, 500, 20), 1, C{"stolen"}},
        {figures(1000, 0, 1000, 150), 15, C{}},  // 10 ms of each of 15 CPUs
        {figures(1000, 0, 1000, 300), 15, C{"stolen"}},
        {figures(1000, 0, 1000, 151), 15, C{"stolen"}},  // 10.07 ms rounds up to 11
        {figures(1000, 0, 1000, std::nullopt), 1, C{}},
        {figures(1000, 0, 1000, 0, 1), 1, C{"swapped"}},
        {figures(1000, 0, 2000, 500, 3), 1, C{"waited", "stolen", "swapped"}},
    };
    for (const auto &c : cases) {
        const auto found = decidewarnings(QUIET, {{"run 1", c.run}}, STEADY, c.stealcpus);
        EXPECT_EQ(codes(found), c.codes)
            << c.run.user_ms << "+" << c.run.system_ms << " of " << c.run.wall_ms << " steal "
            << c.run.steal_ms.value_or(-1);
    }
}

TEST(Warnings, SpreadOfSeveralRuns)
{
    struct Case {
        TimeStats summary;
        std::size_t runs;
        bool spread;
    };
    // Spread needs more than one run, more than 5 % and more than 100 ms between minimum and
    // maximum. 10000 to 10500 is 500 ms but exactly 5 %; 186 to 209 is 12.4 % but only 23 ms.
    const Case cases[] = {
        {{10000, 10000, 10500, 5.0}, 3, false},
        {{10000, 10000, 10510, 5.1}, 3, true},
        {{10000, 10000, 11000, 10.0}, 1, false},  // one run has no spread
        {{1000, 1000, 1100, 10.0}, 3, false},     // 100 ms
        {{1000, 1000, 1101, 10.1}, 3, true},
        {{186, 186, 209, 12.4}, 3, false},  // short runs on an idle machine
        {{1, 1, 4, 300.0}, 5, false},       // settled runs and tiny openings
    };
    for (const auto &c : cases) {
        // The runs are identical copies, so the spread can only come from the summary passed in;
        // of the runs, just their number matters here.
        const std::vector<Timed> timed(c.runs, Timed{"run", figures(1000, 0, 1000)});
        const auto found = decidewarnings(QUIET, timed, c.summary, 1);
        EXPECT_EQ(codes(found),
                  c.spread ? std::vector<std::string>{"spread"} : std::vector<std::string>{})
            << c.summary.min << " to " << c.summary.max;
    }
}

TEST(Warnings, MessagesNameTheRunAndTheFigures)
{
    // Run 1 crosses no limit, so each message about a run must name run 2, whose CPU time is 900 +
    // 100 = 1000 ms.
    const std::vector<Timed> timed{{"run 1", figures(1000, 0, 1000)},
                                   {"run 2", figures(900, 100, 1500, 300, 2)}};
    const auto found = decidewarnings(QUIET, timed, {1000, 1000, 1500, 50.0}, 1);
    // An assertion, because the indexing below needs all four entries. The spread follows the
    // warnings about single runs.
    ASSERT_EQ(codes(found), (std::vector<std::string>{"waited", "stolen", "swapped", "spread"}));
    EXPECT_EQ(found[0].message,
              "run 2 waited for a CPU: 1500 ms of wall time for 1000 ms of CPU time");
    EXPECT_EQ(found[1].message,
              "run 2 lost 300 ms of its 1500 ms of wall time to the hypervisor (steal)");
    EXPECT_EQ(found[2].message, "run 2 had 2 major page faults: it waited for memory to be read "
                                "back from disk");
    EXPECT_EQ(found[3].message, "the times spread 50.0 % (1000 ms to 1500 ms): the machine's "
                                "speed changed from run to run");
    const auto one = decidewarnings(QUIET, {{"run 1", figures(1000, 0, 1000, 0, 1)}}, STEADY, 1);
    ASSERT_EQ(one.size(), 1U);
    EXPECT_EQ(one[0].message, "run 1 had 1 major page fault: it waited for memory to be read back "
                              "from disk");
}

}  // namespace
}  // namespace speedgauge::report
