// Comparing two calibrations: the rules one at a time from tables, then small
// fleets that show each: a node of its own in a fleet-wide change, two models
// that change apart, a change within the noise of the runs, nodes that cannot
// be compared, gone, new and failed ones.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <stdexcept>

#include "common/median.hpp"
#include "fleet/summary/comparison.hpp"
#include "reportlines.hpp"

namespace speedgauge::fleet {
namespace {

using testing::Line;

std::vector<Entry> entries(const std::vector<Line> &lines, const std::string &file)
{
    std::istringstream in(testing::reportlines(lines));
    return readentries(in, file);
}

Comparison compared(const std::vector<Line> &old, const std::vector<Line> &now,
                    double percent = DEFAULT_CHANGE_PERCENT)
{
    return compare(entries(old, "old.jsonl"), entries(now, "new.jsonl"), percent);
}

const Compared &node(const Comparison &c, const std::string &name)
{
    for (const Compared &n : c.nodes)
        if (n.node == name)
            return n;
    throw std::runtime_error("no compared node " + name);
}

// A fleet of n nodes of one model with medians base, base + 100, ...; scale
// multiplies each.
std::vector<Line> nodesof(const std::string &model, const std::string &prefix, int n,
                          std::int64_t base, double scale = 1.0)
{
    std::vector<Line> lines;
    lines.reserve(static_cast<std::size_t>(n));
    for (std::int64_t i = 0; i < n; i++)
        lines.push_back({prefix + std::to_string(i + 1), model,
                         static_cast<std::int64_t>(static_cast<double>(base + 100 * i) * scale)});
    return lines;
}

TEST(FleetCompareRules, ChangeIsInPercentOfTheOldMedian)
{
    EXPECT_DOUBLE_EQ(changepercent(40000, 42000), 5.0);
    EXPECT_DOUBLE_EQ(changepercent(40000, 38000), -5.0);
    EXPECT_DOUBLE_EQ(changepercent(40000, 40000), 0.0);
    EXPECT_DOUBLE_EQ(changepercent(1, 3), 200.0);
}

TEST(FleetCompareRules, TheCommonChangeIsTheLowerMiddle)
{
    struct Case {
        std::vector<double> changes;
        double common;
    };
    const Case cases[] = {
        {{4.8}, 4.8}, {{1, 2, 3, 4}, 2}, {{3, -1, 2}, 2}, {{-1, -5}, -5}, {{5, 5, 15, 5}, 5},
    };
    for (const auto &c : cases)
        EXPECT_DOUBLE_EQ(commonchange(c.changes), c.common);
}

// A node's estimate is a fast run, and its noise the gap of two runs that a
// stray slow run does not reach, in standard deviations of one run.
TEST(FleetCompareRules, TheEstimateIsAFastRunAndTheNoiseAGapNoStrayReaches)
{
    struct Case {
        std::vector<std::int64_t> runs;
        std::int64_t ms;
        Basis basis;
        std::optional<double> noise;  // percent
    };
    const double three = 100.0 * 100 / 40000 / 0.846284;  // 100 ms apart, 1 and 2 of 3
    const Case cases[] = {
        {{40000}, 40000, Basis::median, std::nullopt},  // one run shows no noise
        {{40000, 40100}, 40000, Basis::shortest, 100.0 * 100 / 40000 / 1.128379},
        {{40100, 40000, 52000}, 40000, Basis::shortest, three},  // the stray left out
        {{40100, 40000, 40000}, 40000, Basis::shortest, 0.0},
        // Of 6, the second shortest and the median (the third): two strays
        // move neither.
        {{40000, 40100, 40200, 40300, 52000, 53000},
         40100,
         Basis::secondshortest,
         100.0 * 100 / 40100 / 0.440126},
    };
    for (const auto &c : cases) {
        testing::Line line{"n", "A", lowermedian(c.runs)};
        line.runsms = c.runs;
        std::istringstream in(testing::reportlines({line}));
        const Estimate e = estimateof(*readentries(in, "f").at(0).reading.record);
        EXPECT_EQ(e.ms, c.ms) << c.runs.size() << " runs";
        EXPECT_EQ(e.basis, c.basis) << c.runs.size() << " runs";
        ASSERT_EQ(e.noisepercent.has_value(), c.noise.has_value()) << c.runs.size() << " runs";
        if (c.noise) {
            EXPECT_NEAR(*e.noisepercent, *c.noise, 1e-3) << c.runs.size() << " runs";
        }
    }
}

// The order statistics of normal values, against their published means and
// variances (those of 6 and 10 checked by a simulation of 300,000 draws).
TEST(FleetCompareRules, OrderStatisticsOfNormalRuns)
{
    struct Case {
        std::size_t k, n;
        double mean, variance;
    };
    const Case cases[] = {
        {1, 1, 0.0, 1.0},          {1, 2, -0.564190, 0.681690}, {1, 3, -0.846284, 0.559467},
        {2, 3, 0.0, 0.448671},     {2, 6, -0.641755, 0.2796},   {3, 6, -0.201547, 0.2463},
        {1, 10, -1.538753, 0.344}, {10, 10, 1.538753, 0.344},
    };
    for (const auto &c : cases) {
        const auto [mean, variance] = orderstatistic(c.k, c.n);
        EXPECT_NEAR(mean, c.mean, 1e-4) << c.k << " of " << c.n;
        EXPECT_NEAR(variance, c.variance, 2e-3) << c.k << " of " << c.n;
    }
}

// A node's own noise is pulled up toward the typical one, never down.
TEST(FleetCompareRules, OwnNoiseIsPulledUpTowardTheTypical)
{
    EXPECT_DOUBLE_EQ(pullednoise(std::nullopt, 0.0, 0.25), 0.25);
    EXPECT_DOUBLE_EQ(pullednoise(25.0, 2.0, 0.25), 25.0);
    EXPECT_DOUBLE_EQ(pullednoise(0.0, 2.0, 1.0), PRIOR_DOF / (PRIOR_DOF + 2.0));
    EXPECT_GT(nodemultiple(100, 2.0), nodemultiple(100, 20.0));  // fewer runs, wider
}

// The range of a node's runs leaves out a stray one, so that no single slow
// run widens it, as it widens the shortest to the longest run, the report's
// own interval of 6 runs.
TEST(FleetCompareRules, TheRunsRangeLeavesOutAStrayRun)
{
    struct Case {
        std::vector<std::int64_t> runs;
        std::optional<Interval> range;
    };
    const Case cases[] = {
        {{40000}, std::nullopt},
        {{40000, 43000}, std::nullopt},                   // which of two is the stray?
        {{40100, 40000, 52000}, Interval{40000, 40100}},  // of 3, the longest left out
        {{52000, 40100, 40000}, Interval{40000, 40100}},
        {{30000, 40100, 40000}, Interval{30000, 40000}},  // a fast run is no stray
        {{40000, 40100, 40200, 52000}, Interval{40100, 40200}},
        {{36000, 36040, 36080, 36020, 36060, 43000}, Interval{36020, 36080}},
        {{36000, 36040, 36080, 36020, 36060, 43000, 44000}, Interval{36020, 43000}},
        {{7, 7, 7, 7, 7, 7}, Interval{7, 7}},
    };
    for (const auto &c : cases) {
        testing::Line line{"n", "A", 40000};
        line.runsms = c.runs;
        std::istringstream in(testing::reportlines({line}));
        const Record r = *readentries(in, "f").at(0).reading.record;
        EXPECT_EQ(runsrange(r), c.range) << c.runs.size() << " runs from " << c.runs[0];
    }
    EXPECT_EQ(runsrange(Record{}), std::nullopt);  // no runs_ms
}

// The multiple keeps the chance of any false alarm among the nodes near 5 %:
// the normal's Bonferroni bound, widened as Student's t for a spread
// measured on few nodes.
TEST(FleetCompareRules, TheMultipleIsABonferroniBoundOnStudentsT)
{
    struct Case {
        std::size_t nodes;
        std::size_t spreadnodes;
        double multiple;
    };
    const Case cases[] = {
        {10, 100000000, 2.807},  // the normal's: 2 (1 - Phi(2.807)) = 0.05 / 10
        {100, 100000000, 3.481}, {1000, 100000000, 4.056},
        {1, 100000000, 1.960},   {0, 100000000, 1.960},  // no node counts as one
        {100, 100, 3.818},                               // t of 36.7 degrees of freedom
        {100, 40, 4.442},                                // of 14.68
        {1, 1, 12.706},                                  // of 1, the fewest: tan(pi (0.5 - 0.025))
    };
    for (const auto &c : cases)
        EXPECT_NEAR(alarmmultiple(c.nodes, c.spreadnodes), c.multiple, 0.002)
            << c.nodes << " nodes, spread of " << c.spreadnodes;
}

TEST(FleetCompareRules, TheSpreadIsTheScaledMedianAbsoluteDeviation)
{
    EXPECT_DOUBLE_EQ(robustspread({0.0, 1.0, -1.0, 2.0, -3.0}), 1.4826);
    // Two wild values of seven do not move it.
    EXPECT_DOUBLE_EQ(robustspread({0.0, 1.0, -1.0, 1.0, -1.0, 90.0, -500.0}), 1.4826);
    EXPECT_DOUBLE_EQ(robustspread({-2.0, 2.0}), 2 * 1.4826);
}

TEST(FleetCompareRules, WhatStopsAComparison)
{
    Measure base{"n1",  "A",          "b1",     "13333111", std::nullopt,
                 40000, std::nullopt, {"f", 1}, {},         std::nullopt};
    struct Case {
        std::function<void(Measure &)> edit;
        const char *reason;
    };
    const Case cases[] = {
        {[](Measure &) {}, ""},
        {[](Measure &m) { m.medianms = 90000; }, ""},
        {[](Measure &m) { m.cpumodel = "B"; }, "CPU model changed from A to B"},
        {[](Measure &m) { m.cpumodel = std::nullopt; }, "CPU model changed from A to unknown"},
        {[](Measure &m) { m.buildid = "b2"; }, "built differently (b2, was b1)"},
        {[](Measure &m) { m.buildid = std::nullopt; }, ""},  // unknown is not another build
        {[](Measure &m) { m.opening = "44444455"; }, "another opening (44444455, was 13333111)"},
        {[](Measure &m) { m.copies = 4; }, "another number of copies (4, was none)"},
        {[](Measure &m) {
             m.cpumodel = "B";
             m.opening = std::nullopt;
         },
         "CPU model changed from A to B; another opening (unknown, was 13333111)"},
    };
    for (const auto &c : cases) {
        Measure now = base;
        c.edit(now);
        EXPECT_EQ(difference(base, now), c.reason);
    }
    Measure unknownbefore = base;
    unknownbefore.buildid = std::nullopt;
    EXPECT_EQ(difference(unknownbefore, base), "");
}

// The fleet got 5 % slower and one node 15 %: that node alone changed, by
// 10 % beyond its model.
TEST(FleetCompare, AFleetWideChangeNamesOnlyTheNodeOfItsOwn)
{
    const auto old = nodesof("A", "n", 10, 40000);
    auto now = nodesof("A", "n", 10, 40000, 1.05);
    now[6].medianms = static_cast<std::int64_t>(static_cast<double>(old[6].medianms) * 1.15);
    const Comparison c = compared(old, now);
    EXPECT_EQ(c.changed, std::vector<std::string>{"n7"});
    ASSERT_EQ(c.models.size(), 1u);
    EXPECT_NEAR(c.models[0].commonpercent, 5.0, 0.01);
    EXPECT_EQ(c.models[0].nodes, 10);
    EXPECT_NEAR(node(c, "n7").beyondpercent, 10.0, 0.01);
    EXPECT_EQ(node(c, "n7").verdict, Verdict::changed);
    EXPECT_EQ(c.nodes.front().node, "n7");  // sorted by change beyond, largest first
    EXPECT_EQ(status(c), CHANGED_STATUS);

    // Without the odd node nothing changed, though every node is 5 % slower.
    now[6].medianms = static_cast<std::int64_t>(static_cast<double>(old[6].medianms) * 1.05);
    const Comparison same = compared(old, now);
    EXPECT_TRUE(same.changed.empty());
    EXPECT_EQ(status(same), 0);
    // A stricter percent of 0 still finds none: the changes are the common one.
    EXPECT_TRUE(compared(old, now, 0.1).changed.empty());
}

// Model A got 10 % slower (a microcode update), model B did not: each node is
// judged against its own model, so only b3, 10 % slower, changed.
TEST(FleetCompare, TwoModelsWithTheirOwnCommonChanges)
{
    auto old = nodesof("A", "a", 5, 30000);
    auto b = nodesof("B", "b", 5, 50000);
    old.insert(old.end(), b.begin(), b.end());
    auto now = nodesof("A", "a", 5, 30000, 1.10);
    b[2].medianms = static_cast<std::int64_t>(static_cast<double>(b[2].medianms) * 1.10);
    now.insert(now.end(), b.begin(), b.end());
    const Comparison c = compared(old, now);
    EXPECT_EQ(c.changed, std::vector<std::string>{"b3"});
    ASSERT_EQ(c.models.size(), 2u);
    EXPECT_EQ(c.models[0].cpumodel, "A");  // equal counts: by name
    EXPECT_NEAR(c.models[0].commonpercent, 10.0, 0.01);
    EXPECT_EQ(c.models[1].cpumodel, "B");
    EXPECT_NEAR(c.models[1].commonpercent, 0.0, 1e-9);
    EXPECT_NEAR(node(c, "a2").beyondpercent, 0.0, 0.01);
    EXPECT_NEAR(node(c, "b3").commonpercent, 0.0, 1e-9);
    ASSERT_TRUE(c.fleetpercent);
    EXPECT_NEAR(*c.fleetpercent, 10.0, 0.01);  // the lower middle of 4 at 0 and 6 at 10
}

// A node whose runs scatter: its fast runs moved 10 %, but its own runs
// scatter so that a change of that size is within what they would show by
// chance: cannot tell, with the runs that would settle it. The same medians
// are a change when each side's runs are tight but for one stray run.
TEST(FleetCompare, ScatteredRunsCannotTellAndAStrayRunDoesNotMakeThemSo)
{
    auto old = nodesof("A", "n", 12, 40000);
    auto now = nodesof("A", "n", 12, 40000);
    old[0] = {"n1", "A", 41000};
    old[0].runsms = {38000, 40000, 41000, 45000, 46000};
    now[0] = {"n1", "A", 47000};
    now[0].runsms = {42000, 44000, 47000, 48000, 52000};
    Comparison c = compared(old, now);
    EXPECT_TRUE(c.changed.empty());
    const Compared &n1 = node(c, "n1");
    EXPECT_EQ(n1.verdict, Verdict::cannottell);
    EXPECT_EQ(n1.unsure, Unsure::noisy);
    EXPECT_NEAR(n1.changepercent, 10.0, 0.01);  // the second shortest runs
    EXPECT_NEAR(n1.medianchangepercent, 14.63, 0.01);
    EXPECT_GT(n1.thresholdpercent, 10.0);
    EXPECT_EQ(n1.thresholdpercent > n1.modelthresholdpercent, true);
    // Runs 10 % apart leave it wider than its change at any count.
    EXPECT_FALSE(n1.settlingruns);
    EXPECT_EQ(c.cannottell, std::vector<std::string>{"n1"});
    EXPECT_EQ(status(c), 0);

    old[0].runsms = {40900, 40950, 41000, 41050, 50000};
    now[0].runsms = {39000, 46900, 47000, 47100, 47200};
    c = compared(old, now);
    EXPECT_EQ(c.changed, std::vector<std::string>{"n1"});
}

// One run a side cannot tell a stray run from a change, and fewer than 10
// compared nodes cannot tell how far a healthy node moves: beyond the
// percent, each is cannot tell, never changed, and says why.
TEST(FleetCompare, OneRunOrFewNodesCannotTell)
{
    auto old = nodesof("A", "n", 12, 40000);
    auto now = nodesof("A", "n", 12, 40000);
    for (auto *side : {&old, &now})
        for (Line &l : *side)
            l.runsms = {l.medianms};
    now[0].medianms = 47000;
    now[0].runsms = {47000};
    Comparison c = compared(old, now);
    EXPECT_TRUE(c.changed.empty());
    EXPECT_EQ(node(c, "n1").verdict, Verdict::cannottell);
    EXPECT_EQ(node(c, "n1").unsure, Unsure::onerun);
    EXPECT_EQ(node(c, "n2").verdict, Verdict::same);

    old = nodesof("A", "n", 5, 40000);
    now = nodesof("A", "n", 5, 40000);
    now[0] = {"n1", "A", 43000};
    c = compared(old, now);
    EXPECT_TRUE(c.changed.empty());
    EXPECT_EQ(node(c, "n1").unsure, Unsure::fewnodes);
    EXPECT_EQ(status(c), 0);
}

// The stray old run: at 6 runs the report's interval of the median is the
// shortest to the longest run, so one slow old run, 43000, reached the new
// runs and hid a change of +10 %. The range of the runs leaves it out.
TEST(FleetCompare, AStrayOldRunDoesNotHideASlowdown)
{
    auto old = nodesof("A", "n", 20, 36000);
    auto now = nodesof("A", "n", 20, 36000);
    Line before{"odd", "A", 36040}, after{"odd", "A", 39640};
    before.runsms = {36000, 36040, 36080, 36020, 36060, 43000};
    before.medianci95 = {36000, 43000};
    after.runsms = {39600, 39620, 39640, 39660, 39680, 39700};
    after.medianci95 = {39600, 39700};
    old.push_back(before);
    now.push_back(after);
    const Comparison c = compared(old, now);
    EXPECT_EQ(c.changed, std::vector<std::string>{"odd"});
    EXPECT_NEAR(node(c, "odd").beyondpercent, 9.99, 0.01);
    EXPECT_EQ(node(c, "odd").oldnoise, Interval(36020, 36080));
    EXPECT_EQ(status(c), CHANGED_STATUS);
}

// Stray runs neither make a change nor hide one. Two stray runs of three: the
// median moves +9.1 %, but the fastest new run is 1 % from the fastest old
// one. Two stray old runs of six hid a slowdown of 10 % in every new run
// when the ranges of the runs had to meet; the second shortest runs show it.
TEST(FleetCompare, StrayRunsNeitherMakeNorHideAChange)
{
    struct Case {
        std::vector<std::int64_t> before, after;
        double change;  // of the fast runs
        bool changed;
    };
    const Case cases[] = {
        {{35489, 35797, 36138}, {35867, 39056, 40131}, 1.07, false},
        {{36000, 36020, 36050, 36080, 41000, 43000},
         {39600, 39620, 39640, 39660, 39680, 39700},
         10.00,
         true},
    };
    for (const auto &k : cases) {
        auto old = nodesof("A", "n", 20, 36000);
        auto now = nodesof("A", "n", 20, 36000);
        Line before{"odd", "A", lowermedian(k.before)}, after{"odd", "A", lowermedian(k.after)};
        before.runsms = k.before;
        after.runsms = k.after;
        old.push_back(before);
        now.push_back(after);
        const Comparison c = compared(old, now);
        EXPECT_NEAR(node(c, "odd").changepercent, k.change, 0.01) << k.before.size() << " runs";
        EXPECT_EQ(node(c, "odd").verdict == Verdict::changed, k.changed) << k.before.size();
        EXPECT_EQ(status(c), k.changed ? CHANGED_STATUS : 0) << k.before.size() << " runs";
    }
}

// Nodes of one model that changed the same way are named together.
TEST(FleetCompare, NodesThatMovedTogetherAreAGroup)
{
    auto old = nodesof("A", "n", 20, 40000);
    auto now = nodesof("A", "n", 20, 40000);
    for (const std::size_t i : {std::size_t{2}, std::size_t{5}, std::size_t{9}})
        now[i].medianms = old[i].medianms * 112 / 100;
    now[12].medianms = old[12].medianms * 88 / 100;
    Comparison c = compared(old, now);
    ASSERT_EQ(c.groups.size(), 1U);
    EXPECT_TRUE(c.groups[0].above);
    EXPECT_EQ(c.groups[0].nodes, (std::vector<std::string>{"n10", "n3", "n6"}));
    EXPECT_EQ(c.changed.size(), 4U);
    now[9].medianms = old[9].medianms;  // two are no group
    c = compared(old, now);
    EXPECT_TRUE(c.groups.empty());
}

// A model of one node in both files would have its node's change as its
// common change and could never show it: it is judged against the fleet's.
TEST(FleetCompare, ALoneNodeIsJudgedAgainstTheFleet)
{
    auto old = nodesof("A", "n", 10, 40000);
    auto now = nodesof("A", "n", 10, 40000, 1.01);
    old.push_back({"solo", "Lone", 40000});
    now.push_back({"solo", "Lone", 60000});
    const Comparison c = compared(old, now);
    EXPECT_EQ(c.changed, std::vector<std::string>{"solo"});
    ASSERT_EQ(c.models.size(), 2u);
    EXPECT_EQ(c.models[1].cpumodel, "Lone");
    EXPECT_EQ(c.models[1].against, Against::fleetfewnodes);
    EXPECT_NEAR(c.models[1].commonpercent, 1.0, 0.01);  // the fleet's
    EXPECT_EQ(c.models[0].against, Against::model);
    EXPECT_NEAR(node(c, "solo").beyondpercent, 49.0, 0.01);
    EXPECT_EQ(node(c, "solo").commonof, Against::fleetfewnodes);

    // Two nodes are still too few: the faster one would make the other look
    // slower. Of three, the model's median is its own.
    old.push_back({"duo", "Lone", 40000});
    now.push_back({"duo", "Lone", 36000});
    EXPECT_EQ(compared(old, now).models[1].against, Against::fleetfewnodes);
    old.push_back({"trio", "Lone", 40000});
    now.push_back({"trio", "Lone", 40000});
    EXPECT_EQ(compared(old, now).models[1].against, Against::model);
}

// 3 of 5 nodes of a model slowed 10 %: the model's median is theirs, and the
// two healthy nodes are the ones beyond it. The rule cannot tell which group
// is which, but it says that the model split.
TEST(FleetCompare, AModelThatSplitsIsWarnedOf)
{
    auto old = nodesof("A", "a", 10, 30000);
    auto now = nodesof("A", "a", 10, 30000);
    auto b = nodesof("B", "b", 5, 50000);
    old.insert(old.end(), b.begin(), b.end());
    for (int i = 0; i < 5; i++)
        b[static_cast<std::size_t>(i)].medianms = static_cast<std::int64_t>(
            static_cast<double>(b[static_cast<std::size_t>(i)].medianms) * (i < 3 ? 1.10 : 1.0));
    now.insert(now.end(), b.begin(), b.end());
    const Comparison c = compared(old, now);
    EXPECT_EQ(c.changed, (std::vector<std::string>{"b4", "b5"}));
    ASSERT_EQ(c.splits.size(), 1u);
    EXPECT_EQ(c.splits[0].cpumodel, "B");
    EXPECT_FALSE(c.splits[0].above);
    EXPECT_EQ(c.splits[0].beyond, 2);
    EXPECT_EQ(c.splits[0].others, 3);
    EXPECT_NEAR(c.splits[0].commonpercent, 10.0, 0.01);

    // One node of five beyond is a node of its own, not a split.
    now[10].medianms = old[10].medianms;
    now[11].medianms = old[11].medianms;
    const Comparison one = compared(old, now);
    EXPECT_EQ(one.changed, std::vector<std::string>{"b3"});
    EXPECT_TRUE(one.splits.empty());
}

// Calibrations 2 % apart a node, as on a shared host: a healthy node moves
// by 2.8 % between them, and one in twenty by more than 5 %. The fleet's
// spread of the changes measures that, and nothing is flagged.
TEST(FleetCompare, CalibrationsApartByAFewPercentFlagNothing)
{
    std::vector<Line> old, now;
    std::vector<double> changes;
    changes.reserve(40);
    for (int i = 0; i < 36; i++)
        changes.push_back(-3.5 + 0.2 * i);
    changes.insert(changes.end(), {5.5, 5.6, -5.5, -5.6});
    for (std::size_t i = 0; i < changes.size(); i++) {
        const std::int64_t ms = 40000 + 10 * static_cast<std::int64_t>(i);
        old.push_back({"n" + std::to_string(i + 1), "A", ms, 400});
        now.push_back({"n" + std::to_string(i + 1), "A",
                       static_cast<std::int64_t>(static_cast<double>(ms) * (1 + changes[i] / 100)),
                       400});
    }
    const Comparison c = compared(old, now);
    EXPECT_TRUE(c.changed.empty());
    EXPECT_EQ(status(c), 0);
    ASSERT_EQ(c.models.size(), 1u);
    const ModelChange &m = c.models[0];
    EXPECT_TRUE(m.ownspread);
    ASSERT_TRUE(m.spreadpercent && m.resolutionpercent);
    EXPECT_NEAR(*m.spreadpercent, 1.4826 * 1.9, 0.2);
    EXPECT_NEAR(m.multiple, alarmmultiple(40, 40), 1e-12);
    EXPECT_DOUBLE_EQ(m.thresholdpercent, *m.resolutionpercent);
    EXPECT_GT(m.thresholdpercent, 5.6);
    // The same fleet with one node 20 % slower still finds it.
    now[0].medianms = static_cast<std::int64_t>(static_cast<double>(old[0].medianms) * 1.20);
    EXPECT_EQ(compared(old, now).changed, std::vector<std::string>{"n1"});
}

TEST(FleetCompare, NodesOfAnUnknownModelAreComparedWithTheFleet)
{
    auto old = nodesof("A", "a", 4, 30000);
    auto now = nodesof("A", "a", 4, 30000, 1.03);
    Line u1{"u1", "", 50000}, u2{"u2", "", 60000};
    old.push_back(u1);
    old.push_back(u2);
    // Both +10 %: alike, but of what model nobody knows, so each is judged
    // against the fleet's +3 %, not against each other.
    u1.medianms = 55000;
    u2.medianms = 66000;
    now.push_back(u1);
    now.push_back(u2);
    std::vector<Entry> before = entries(old, "old.jsonl"), after = entries(now, "new.jsonl");
    for (auto *side : {&before, &after})
        for (Entry &e : *side)
            if (e.reading.record->node[0] == 'u')
                e.reading.record->cpumodel = std::nullopt;
    const Comparison c = compare(before, after);
    // Six compared nodes cannot show how far a healthy one moves: beyond the
    // percent, both cannot tell.
    EXPECT_TRUE(c.changed.empty());
    EXPECT_EQ(c.cannottell, (std::vector<std::string>{"u1", "u2"}));
    ASSERT_EQ(c.models.size(), 2u);
    EXPECT_EQ(c.models[1].cpumodel, std::nullopt);  // unknown comes last
    EXPECT_EQ(c.models[1].nodes, 2);
    EXPECT_NEAR(c.models[1].commonpercent, *c.fleetpercent, 1e-12);
    EXPECT_NEAR(node(c, "u2").beyondpercent, 10.0 - *c.fleetpercent, 1e-9);
    EXPECT_NEAR(*c.fleetpercent, 3.0, 0.01);
}

TEST(FleetCompare, NodesNotComparedGoneAndNew)
{
    std::vector<Line> old = {{"same", "A", 40000},   {"model", "A", 40000}, {"opening", "A", 40000},
                             {"copies", "A", 40000}, {"gone", "A", 40000},  {"other", "A", 41000}};
    std::vector<Line> now = {{"same", "A", 40100},   {"model", "B", 40000}, {"opening", "A", 40000},
                             {"copies", "A", 40000}, {"added", "A", 40000}, {"other", "A", 41100}};
    now[2].opening = "44444455";
    now[2].standardwork = nullptr;
    now[3].copies = 2;
    // Another build is not compared; a line of a report without a build id is.
    Line built{"built", "A", 40000}, unknownbuild{"unknownbuild", "A", 40000};
    built.buildid = "aa11";
    unknownbuild.buildid = nullptr;
    old.push_back(built);
    old.push_back(unknownbuild);
    built.buildid = unknownbuild.buildid = "bb22";
    now.push_back(built);
    now.push_back(unknownbuild);
    const Comparison c = compared(old, now);
    std::vector<std::string> names;
    for (const Compared &n : c.nodes)
        names.push_back(n.node);
    EXPECT_EQ(names, (std::vector<std::string>{"same", "other", "unknownbuild"}));
    ASSERT_EQ(c.notcompared.size(), 4u);
    EXPECT_EQ(c.notcompared[0].node, "built");
    EXPECT_EQ(c.notcompared[0].reason, "built differently (bb22, was aa11)");
    EXPECT_EQ(c.notcompared[1].node, "copies");
    EXPECT_EQ(c.notcompared[1].reason, "another number of copies (2, was none)");
    EXPECT_EQ(c.notcompared[2].reason, "CPU model changed from A to B");
    EXPECT_EQ(c.notcompared[3].reason, "another opening (44444455, was 13333111)");
    EXPECT_EQ(describe(c.notcompared[3].newsource), "new.jsonl:3");
    ASSERT_EQ(c.gone.size(), 1u);
    EXPECT_EQ(c.gone[0].node, "gone");
    EXPECT_EQ(describe(c.gone[0].source), "old.jsonl:5");
    ASSERT_EQ(c.added.size(), 1u);
    EXPECT_EQ(c.added[0].node, "added");
    EXPECT_EQ(status(c), 0);  // listed, but none of them is a change
}

// A node renamed by its scheduler keeps its machine's host name: it is
// compared as one node and judged as any other. A host name that is not one
// node's in each file pairs nothing: two gone nodes and a new one of one
// host, a gone node whose host a node in both gives too, a new node of a
// node's host in OLD whose name is still there, and lines without one.
TEST(FleetCompare, ARenamedNodeIsPairedByItsHostName)
{
    auto line = [](const std::string &node, const std::string &host, std::int64_t ms) {
        Line l{node, "A", ms};
        l.runsms = {ms, ms + 60, ms + 120};
        l.hostname = host;
        return l;
    };
    std::vector<Line> old, now;
    for (int i = 1; i <= 11; i++) {
        const std::string n = "n" + std::to_string(i);
        old.push_back(line(n, "h" + n, 40000 + 100 * i));
        now.push_back(line(n, "h" + n, 40000 + 100 * i));
    }
    old.push_back(line("rack1-7", "hr7", 40000));
    now.push_back(line("rack2-7", "hr7", 44000));  // renamed and 10 % slower
    old.push_back(line("g1", "twin", 40000));
    old.push_back(line("g2", "twin", 40000));
    now.push_back(line("x1", "twin", 40000));
    old.push_back(line("g3", "hn1", 40000));  // n1's host
    now.push_back(line("x2", "hn2", 40000));  // n2's host, n2 still in NEW
    Line nohost = line("g4", "", 40000), nohostnew = line("x3", "", 40000);
    nohost.hostname = nohostnew.hostname = nullptr;
    old.push_back(nohost);
    now.push_back(nohostnew);
    const Comparison c = compared(old, now);
    const Compared &r = node(c, "rack2-7");
    EXPECT_EQ(r.oldnode, std::optional<std::string>("rack1-7"));
    EXPECT_EQ(r.oldms, 40000);
    EXPECT_EQ(r.newms, 44000);
    EXPECT_EQ(r.verdict, Verdict::changed);
    EXPECT_EQ(c.changed, (std::vector<std::string>{"rack2-7"}));
    EXPECT_EQ(node(c, "n1").oldnode, std::nullopt);
    std::vector<std::string> gone, added;
    for (const Lone &l : c.gone)
        gone.push_back(l.node);
    for (const Lone &l : c.added)
        added.push_back(l.node);
    EXPECT_EQ(gone, (std::vector<std::string>{"g1", "g2", "g3", "g4"}));
    EXPECT_EQ(added, (std::vector<std::string>{"x1", "x2", "x3"}));
    EXPECT_EQ(status(c), CHANGED_STATUS);

    // A renamed node that cannot be compared is still one node.
    now[11].cpumodel = "B";
    const Comparison other = compared(old, now);
    ASSERT_EQ(other.notcompared.size(), 1u);
    EXPECT_EQ(other.notcompared[0].node, "rack2-7");
    EXPECT_EQ(other.notcompared[0].oldnode, std::optional<std::string>("rack1-7"));
    EXPECT_EQ(other.gone.size(), 4u);
}

// Both files are read by the summary's rules: the last line of a node counts,
// and a line that is no report fails the comparison, named with its file.
TEST(FleetCompare, TheSummarysRulesForEachFile)
{
    std::istringstream oldin(
        testing::reportlines(
            {{"n1", "A", 40000}, {"n2", "A", 40000}, {"n1", "A", 30000}, {"n3", "A", 40000}}) +
        "garbage\n");
    std::istringstream newin(
        testing::reportlines({{"n1", "A", 30300}, {"n2", "A", 40400}, {"n3", "A", 40400}}));
    const Comparison c = compare(readentries(oldin, "old.jsonl"), readentries(newin, "-"));
    EXPECT_NEAR(node(c, "n1").changepercent, 1.0, 1e-9);  // against 30000, the last line
    ASSERT_EQ(c.duplicates.size(), 1u);
    EXPECT_EQ(describe(c.duplicates[0].counted), "old.jsonl:3");
    ASSERT_EQ(c.failed.size(), 1u);
    EXPECT_EQ(describe(c.failed[0].source), "old.jsonl:5");
    EXPECT_EQ(describe(node(c, "n2").newsource), "-:2");
    EXPECT_EQ(status(c), 1);

    // Nothing in both is a failure too: there was nothing to compare. (Of
    // two hosts: one node of one host in each file would be one renamed.)
    Line other{"n2", "A", 40000};
    other.hostname = "another-host";
    const Comparison none = compared({{"n1", "A", 40000}}, {other});
    EXPECT_FALSE(none.fleetpercent);
    EXPECT_EQ(status(none), 1);
}

}  // namespace
}  // namespace speedgauge::fleet
