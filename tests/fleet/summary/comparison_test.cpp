// Comparing two calibrations: the rules one at a time from tables, then small
// fleets that show each: a node of its own in a fleet-wide change, two models
// that change apart, a change within the noise of the runs, nodes that cannot
// be compared, gone, new and failed ones.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <stdexcept>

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

TEST(FleetCompareRules, ChangedIsMoreThanThePercentEitherWayUnlessWithinNoise)
{
    struct Case {
        double beyond;
        double percent;
        bool noise;
        bool changed;
    };
    const Case cases[] = {
        {5.0, 5.0, false, false},  // exactly the percent is not more
        {5.01, 5.0, false, true},  {-5.01, 5.0, false, true},
        {-5.0, 5.0, false, false}, {40.0, 5.0, true, false},  // however large, the runs overlap
        {0.01, 0.0, false, true},  {0.0, 0.0, false, false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ischanged(c.beyond, c.percent, c.noise), c.changed)
            << c.beyond << " at " << c.percent << " noise " << c.noise;
}

TEST(FleetCompareRules, NoiseIsTheIntervalsMeetingOnceTheCommonChangeIsTakenOut)
{
    struct Case {
        std::optional<Interval> old;
        std::optional<Interval> now;
        double common;
        bool noise;
    };
    const Case cases[] = {
        {Interval{1000, 1100}, Interval{1100, 1200}, 0.0, true},  // they touch
        {Interval{1000, 1100}, Interval{1101, 1200}, 0.0, false},
        {Interval{1000, 1100}, Interval{1150, 1200}, 5.0, true},   // 1050 to 1155 meets it
        {Interval{1000, 1100}, Interval{1000, 1040}, 5.0, false},  // all below 1050
        {Interval{1000, 1100}, Interval{900, 1000}, 0.0, true},
        {Interval{1000, 1100}, Interval{900, 999}, 0.0, false},
        {std::nullopt, Interval{1000, 1100}, 0.0, false},  // one run tells nothing
        {Interval{1000, 1100}, std::nullopt, 0.0, false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(withinnoise(c.old, c.now, c.common), c.noise)
            << (c.now ? c.now->first : -1) << " common " << c.common;
}

TEST(FleetCompareRules, TheNoiseIntervalIsTheReportsOrElseTheExtremesOfSeveralRuns)
{
    Record r{};
    r.minms = 39000;
    r.maxms = 42000;
    r.runs = 1;
    EXPECT_EQ(noiseinterval(r), std::nullopt);
    r.runs = 2;
    EXPECT_EQ(noiseinterval(r), Interval(39000, 42000));
    r.runs = 5;
    EXPECT_EQ(noiseinterval(r), Interval(39000, 42000));
    r.medianci95 = Interval{39500, 41000};
    r.runs = 9;
    EXPECT_EQ(noiseinterval(r), Interval(39500, 41000));
    r = Record{};
    r.runs = 3;  // no extremes known
    EXPECT_EQ(noiseinterval(r), std::nullopt);
}

TEST(FleetCompareRules, WhatStopsAComparison)
{
    Measure base{"n1", "A", "b1", "13333111", std::nullopt, 40000, std::nullopt, {"f", 1}};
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

// A node whose runs spread widely: its median moved 14.6 %, but its runs then
// and now overlap, so it is within its noise and not called a change. With
// tight runs the same medians are a change.
TEST(FleetCompare, ARunsOverlapInSpiteOfALargeMedianChange)
{
    auto old = nodesof("A", "n", 5, 40000);
    auto now = nodesof("A", "n", 5, 40000);
    old[0] = {"n1", "A", 41000};
    old[0].runsms = {40000, 41000, 50000};
    now[0] = {"n1", "A", 47000};
    now[0].runsms = {40500, 47000, 49000};
    Comparison c = compared(old, now);
    EXPECT_TRUE(c.changed.empty());
    EXPECT_EQ(node(c, "n1").verdict, Verdict::noise);
    EXPECT_NEAR(node(c, "n1").changepercent, 14.63, 0.01);
    EXPECT_EQ(node(c, "n1").oldnoise, Interval(40000, 50000));
    EXPECT_EQ(status(c), 0);

    // The report's own interval of the median, where there is one, is the
    // noise: here it is narrow, and the same medians are a change.
    old[0].medianci95 = {40900, 41200};
    now[0].medianci95 = {46500, 47500};
    c = compared(old, now);
    EXPECT_EQ(c.changed, std::vector<std::string>{"n1"});

    // One run a side tells nothing of the noise.
    old[0] = {"n1", "A", 41000};
    old[0].runsms = {41000};
    now[0] = {"n1", "A", 47000};
    now[0].runsms = {47000};
    c = compared(old, now);
    EXPECT_EQ(node(c, "n1").verdict, Verdict::changed);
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
    EXPECT_EQ(c.changed, (std::vector<std::string>{"u1", "u2"}));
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

    // Nothing in both is a failure too: there was nothing to compare.
    const Comparison none = compared({{"n1", "A", 40000}}, {{"n2", "A", 40000}});
    EXPECT_FALSE(none.fleetpercent);
    EXPECT_EQ(status(none), 1);
}

}  // namespace
}  // namespace speedgauge::fleet
