// The limits' rules: identical nodes share their model's limit, a slow node
// is named with its own, a failed node gets none, and a limit on a reference
// is scaled and rounded up as the program rounds.
#include <gtest/gtest.h>

#include <sstream>

#include "app/calibration.hpp"
#include "fleet/lines/rawform.hpp"
#include "fleet/summary/limits.hpp"
#include "reportlines.hpp"

namespace speedgauge::fleet {
namespace {

// Two models, Xeon of three nodes with a3 slow and Epyc of two, and d1
// that gave no line.
Summary fixture()
{
    std::istringstream in(testing::reportlines({{"a1", "Xeon", 800},
                                                {"a2", "Xeon", 810},
                                                {"a3", "Xeon", 1200},
                                                {"b1", "Epyc", 600},
                                                {"b2", "Epyc", 620}}) +
                          nolinetext("d1", 5, "Killed by signal 9") + "\n");
    return summarize(readentries(in, "cal.jsonl"));
}

const NodeLimit &of(const Limits &l, const std::string &node)
{
    for (const NodeLimit &n : l.nodes)
        if (n.node == node)
            return n;
    throw std::runtime_error("no node " + node);
}

TEST(FleetLimits, TheAllowanceIsTheProgramsOwn)
{
    for (const int ms : {1, 24, 25, 26, 49, 50, 999, 1000, 1001, 40000, 40001, 2000000000})
        EXPECT_EQ(allowanceof(ms), static_cast<std::int64_t>(speedgauge::allowance(ms))) << ms;
    EXPECT_EQ(allowanceof(INT64_MAX), INT64_MAX / 25 + 1);
}

TEST(FleetLimits, ScaledByTheFigureOverTheReferenceRoundedUp)
{
    struct Case {
        double limit;
        std::int64_t figure;
        std::int64_t reference;
        std::int64_t seconds;
    };
    const Case cases[] = {
        {5000, 810, 810, 5000},                      // the reference itself
        {5000, 600, 810, 3704},                      // 3703.7
        {5000, 1620, 810, 10000},                    // twice as slow
        {1.1, 50, 1, 55},                            // 55.00000000000001 in floating point
        {0.3, 3000, 1000, 1},                        // 0.9
        {10, 1001, 1000, 11},                        // 10.01
        {7, 1, 3000, 1},                             // never 0 for a positive limit
        {1e9, INT64_MAX, 1, std::int64_t{1} << 62},  // bounded, not overflowed
    };
    for (const auto &c : cases)
        EXPECT_EQ(scaledlimit(c.limit, c.figure, c.reference), c.seconds)
            << c.limit << " s at " << c.figure << " / " << c.reference;
}

TEST(FleetLimits, IdenticalNodesShareTheirModelsLimitAndASlowOneIsNamed)
{
    const Summary s = fixture();
    ASSERT_EQ(s.slow, std::vector<std::string>{"a3"});
    const Intervals intervals = {{"a3", {1150, 1260}}};
    for (const bool pernode : {false, true}) {
        const Limits l = limitsof(s, intervals, std::nullopt, pernode);
        SCOPED_TRACE(pernode ? "per node" : "by model");
        ASSERT_EQ(l.nodes.size(), 5u);
        // Xeon's figure is 810 ms, 33 s; Epyc's the lower median, 600 ms, 24 s.
        for (const char *node : {"a1", "a2"}) {
            EXPECT_EQ(of(l, node).seconds, 33) << node;
            EXPECT_EQ(of(l, node).figurems, 810) << node;
            EXPECT_EQ(of(l, node).factor, 1.0) << node;
        }
        for (const char *node : {"b1", "b2"}) {
            EXPECT_EQ(of(l, node).seconds, 24) << node;
            EXPECT_DOUBLE_EQ(of(l, node).factor, 810.0 / 600.0) << node;
        }
        const NodeLimit &a3 = of(l, "a3");
        EXPECT_TRUE(a3.slow);
        EXPECT_EQ(a3.seconds, pernode ? 48 : 33);
        EXPECT_EQ(a3.ownseconds, pernode ? std::nullopt : std::optional<std::int64_t>(48));
        EXPECT_EQ(a3.basis, pernode ? LimitBasis::own : LimitBasis::model);
        // Its own figure rests on its interval, 60 ms of 1200 the larger side.
        EXPECT_EQ(a3.uncertaintyof, pernode ? "node interval" : "model range");
        EXPECT_DOUBLE_EQ(*a3.uncertaintypercent, pernode ? 5.0 : 100.0 * 10 / 810);
        ASSERT_EQ(l.unlimited.size(), 1u);
        EXPECT_EQ(l.unlimited[0].node, "d1");
        std::string why;
        EXPECT_EQ(nodenamed(l, "d1", why), nullptr);
        EXPECT_NE(why.find("failed"), std::string::npos) << why;
        EXPECT_EQ(nodenamed(l, "zz", why), nullptr);
        EXPECT_NE(why.find("not in the calibration"), std::string::npos) << why;
    }
}

// A node is found by its name or its host's, and by the short form of
// either, but a name that is more than one node's finds none.
TEST(FleetLimits, ANodeIsFoundByItsNameOrItsHostsShortOrWhole)
{
    std::istringstream in(testing::reportlines(
        {{"n1",
          "M",
          800,
          0,
          true,
          {},
          BENCHMARK_OPENING,
          std::nullopt,
          {},
          nullptr,
          nullptr,
          "n1.cluster.example"},
         {"n2.cluster.example",
          "M",
          810,
          0,
          true,
          {},
          BENCHMARK_OPENING,
          std::nullopt,
          {},
          nullptr,
          nullptr,
          "n2.cluster.example"},
         {"s1", "M", 820, 0, true, {}, BENCHMARK_OPENING, std::nullopt, {}, nullptr, nullptr, "vm"},
         {"s2", "M", 830, 0, true, {}, BENCHMARK_OPENING, std::nullopt, {}, nullptr, nullptr, "vm"},
         {"n1.a",
          "M",
          840,
          0,
          true,
          {},
          BENCHMARK_OPENING,
          std::nullopt,
          {},
          nullptr,
          nullptr,
          nullptr}}));
    const Limits l = limitsof(summarize(readentries(in, "cal.jsonl")), {}, std::nullopt, false);
    const std::pair<const char *, const char *> cases[] = {
        {"n1", "n1"},
        {"n1.cluster.example", "n1"},  // its host's name
        {"n2", "n2.cluster.example"},  // the short form of its name
        {"n2.cluster.example", "n2.cluster.example"},
        {"n2.other.example", nullptr},  // neither is the other's short form
        {"s1", "s1"},
        {"vm", nullptr},  // the host of two nodes
        {"n1.a", "n1.a"},
        {"n1.b", "n1"},  // its short form is n1's name
        {"n3", nullptr},
    };
    for (const auto &[name, node] : cases) {
        std::string why;
        const NodeLimit *found = nodenamed(l, name, why);
        if (node == nullptr) {
            EXPECT_EQ(found, nullptr) << name;
            EXPECT_FALSE(why.empty()) << name;
        } else {
            ASSERT_NE(found, nullptr) << name << ": " << why;
            EXPECT_EQ(found->node, node) << name;
        }
    }
    std::string why;
    nodenamed(l, "vm", why);
    EXPECT_EQ(why, "node vm is not one node: it names s1, s2");
}

TEST(FleetLimits, AReferenceScalesEveryModelAndALoneModelIsItsOwn)
{
    std::istringstream in(
        testing::reportlines({{"a1", "Xeon", 800}, {"a2", "Xeon", 810}, {"c1", "Lone", 1000}}));
    const Summary s = summarize(readentries(in, "cal.jsonl"));
    const Reference r{5000, 1620, "a machine of 1620 ms", std::nullopt};
    const Limits l = limitsof(s, {}, r, false);
    EXPECT_EQ(l.referencems, 1620);
    // Xeon's figure is the lower median, 800 ms: 2469.1 s.
    EXPECT_EQ(of(l, "a1").seconds, 2470);
    EXPECT_EQ(of(l, "a2").seconds, 2470);
    EXPECT_DOUBLE_EQ(of(l, "a1").factor, 1620.0 / 800.0);
    const NodeLimit &c1 = of(l, "c1");
    EXPECT_EQ(c1.basis, LimitBasis::own);
    EXPECT_EQ(c1.group, "Lone");
    EXPECT_EQ(c1.seconds, 3087);  // 3086.4
    EXPECT_FALSE(c1.uncertaintypercent) << "no interval given";
}

}  // namespace
}  // namespace speedgauge::fleet
