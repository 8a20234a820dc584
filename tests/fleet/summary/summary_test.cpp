// The fleet's rules: the slow-node rule, which line of a node counts, what
// fails, the CPU models and the fleet's figures.
#include <gtest/gtest.h>

#include <algorithm>

#include <sstream>

#include "fleet/lines/parse.hpp"
#include "fleet/lines/rawform.hpp"
#include "fleet/summary/summary.hpp"
#include "reportlines.hpp"

namespace speedgauge::fleet {
namespace {

using testing::Line;

std::vector<Entry> entries(const std::string &text, const std::string &file = "f.jsonl")
{
    std::istringstream in(text);
    return readentries(in, file);
}

Summary summaryof(const std::vector<Line> &lines, double slowpercent = DEFAULT_SLOW_PERCENT)
{
    return summarize(entries(testing::reportlines(lines)), slowpercent);
}

std::vector<std::string> nodes(const Summary &s)
{
    std::vector<std::string> names;
    for (const Row &row : s.rows)
        names.push_back(row.node);
    return names;
}

TEST(FleetRules, SlowIsMoreThanThePercentAboveTheModelMedian)
{
    struct Case {
        std::int64_t median;
        std::int64_t modelmedian;
        double percent;
        bool slow;
    };
    const Case cases[] = {
        {11000, 10000, 10.0, false},  // exactly 10 % above is not more
        {11001, 10000, 10.0, true},  {10999, 10000, 10.0, false},
        {9000, 10000, 10.0, false},  // faster is never slow
        {10000, 10000, 0.0, false},  {10001, 10000, 0.0, true},
        {12500, 10000, 25.0, false}, {12501, 10000, 25.0, true},
        {1, 0, 10.0, true},          {0, 0, 10.0, false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(isslow(c.median, c.modelmedian, c.percent), c.slow)
            << c.median << " against " << c.modelmedian << " at " << c.percent << " %";
}

// Each node is judged against the nodes of its own model only: a slow node
// of a fast model can be faster than every node of a slow one.
// A node whose median is slow but whose fast run is not: its runs disagree
// (a stray slow run or two), and it is named so, not slow, beside a node
// whose every run is slow. A node alone in its model is named as not judged.
TEST(FleetRules, RunsThatDisagreeAreNotSlowAndALoneNodeIsNotJudged)
{
    std::vector<Line> lines;
    for (int i = 1; i <= 12; i++) {
        Line l{"n" + std::to_string(i), "M", 40000 + 10 * i};
        l.runsms = {l.medianms - 100, l.medianms, l.medianms + 100};
        lines.push_back(l);
    }
    lines[0].medianms = 44800;  // t, 1.12 t, 1.14 t
    lines[0].runsms = {40000, 44800, 45600};
    lines[1].medianms = 44800;  // every run slow
    lines[1].runsms = {44700, 44800, 44900};
    lines.push_back({"solo", "Lone", 30000});
    const Summary s = summaryof(lines);
    EXPECT_EQ(s.slow, std::vector<std::string>{"n2"});
    EXPECT_EQ(s.disagree, std::vector<std::string>{"n1"});
    EXPECT_EQ(s.notjudged, std::vector<std::string>{"solo"});
    const Row &n1 =
        *std::find_if(s.rows.begin(), s.rows.end(), [](const Row &r) { return r.node == "n1"; });
    EXPECT_EQ(n1.fastms, 40000);
    EXPECT_GT(*n1.abovemodelpercent, 10.0);
    EXPECT_LT(*n1.fastabovepercent, 1.0);
}

TEST(FleetRules, MixedModelsAreJudgedApart)
{
    const Summary s = summaryof({
        {"a1", "Fast", 20000},
        {"a2", "Fast", 20400},
        {"a3", "Fast", 23000},  // 12.7 % above the median 20400
        {"b1", "Slow", 40000},
        {"b2", "Slow", 44000},  // 10 % above the lower middle 40000: not more
        {"b3", "Slow", 36000},
        {"b4", "Slow", 44100},
    });
    EXPECT_EQ(nodes(s), (std::vector<std::string>{"a1", "a2", "a3", "b3", "b1", "b2", "b4"}));
    EXPECT_EQ(s.slow, (std::vector<std::string>{"a3", "b4"}));
    ASSERT_EQ(s.models.size(), 2u);
    EXPECT_EQ(s.models[0].cpumodel, "Slow");
    EXPECT_EQ(s.models[0].nodes, 4);
    EXPECT_EQ(s.models[0].medianms, 40000);
    EXPECT_EQ(s.models[1].cpumodel, "Fast");
    EXPECT_EQ(s.models[1].medianms, 20400);
    EXPECT_NEAR(*s.rows[2].abovemodelpercent, (23000.0 - 20400) * 100 / 20400, 1e-9);
    EXPECT_EQ(status(s), 0);

    // A stricter rule finds more: 11000 is 5.8 % above the median 10400.
    const std::vector<Line> three{{"a1", "M", 10000}, {"a2", "M", 11000}, {"a3", "M", 10400}};
    EXPECT_EQ(summaryof(three, 5.0).slow, std::vector<std::string>{"a2"});
    EXPECT_TRUE(summaryof(three).slow.empty());
}

// Copies that share a machine run slower than the work run alone: a node is
// judged among the nodes of its model that ran as many copies, and the
// summary says that the numbers differ.
TEST(FleetRules, CopiesAreJudgedApart)
{
    Line two{"c1", "M", 50000};
    two.copies = 2;
    const Summary s = summaryof({{"a1", "M", 40000}, {"a2", "M", 40500}, two});
    EXPECT_TRUE(s.slow.empty()) << s.slow.front();
    EXPECT_TRUE(s.copiesdiffer);
    ASSERT_EQ(s.models.size(), 2u);
    EXPECT_EQ(s.models[0].copies, std::nullopt);
    EXPECT_EQ(s.models[0].medianms, 40000);
    EXPECT_EQ(s.models[1].copies, 2);
    EXPECT_EQ(s.models[1].nodes, 1);
    // Judged together, the copies would make two healthy nodes look slow.
    Line slowtwo{"c2", "M", 50000};
    slowtwo.copies = 2;
    Line fasttwo{"c3", "M", 40000};
    fasttwo.copies = 2;
    const Summary mixed = summaryof({{"a1", "M", 40000}, two, slowtwo, fasttwo});
    EXPECT_EQ(mixed.slow, std::vector<std::string>{}) << "among its own copies none is slow";
    EXPECT_FALSE(summaryof({{"a1", "M", 40000}, {"a2", "M", 40500}}).copiesdiffer);
}

// A node that prints without end is one failed node: its first MAX_LISTED
// failures are listed and one more stands for the rest, in the place of the
// first of them; lines that name no node are listed so for each file. The
// count of failures counts nodes, and lines that name none.
TEST(FleetRules, FailuresAreListedAFewANodeAndCounted)
{
    std::string text;
    for (int i = 0; i < 10; i++)
        text += tasklinetext("n1", 0, "debug: looping") + "\n";
    text += testing::reportline({"n2", "M", 40000}) + "\n";
    for (int i = 0; i < 5; i++)
        text += "stray " + std::to_string(i) + "\n";
    text += tasklinetext("n3", 2, "x") + "\n" + morelinestext("n3", 2, 1000) + "\n";
    text += morelinestext("", -1, 7) + "\n";
    const Summary s = summarize(entries(text));
    ASSERT_EQ(s.failed.size(), 10u);
    for (std::size_t i = 0; i < MAX_LISTED; i++) {
        EXPECT_EQ(s.failed[i].node, "n1");
        EXPECT_EQ(s.failed[i].more, 0u);
    }
    EXPECT_EQ(s.failed[3].node, "n1");
    EXPECT_EQ(s.failed[3].more, 7u);
    EXPECT_EQ(s.failed[3].reason, "7 more lines that are no report");
    EXPECT_EQ(s.failed[3].source.line, 4u);
    EXPECT_EQ(s.failed[4].node, "");
    EXPECT_EQ(s.failed[4].source.line, 12u);
    EXPECT_EQ(s.failed[7].node, "");
    EXPECT_EQ(s.failed[7].more, 2u + 7u) << "two unlisted stray lines and the count of seven";
    EXPECT_EQ(s.failed[8].node, "n3");
    EXPECT_EQ(s.failed[9].more, 1000u);
    // n1, n3, and the 5 + 7 lines that name no node.
    EXPECT_EQ(s.failedcount, 2u + 12u);
    EXPECT_EQ(s.rows.size(), 1u);
    // A count line stands for the rest even when it counts one line, or none.
    for (const std::uint64_t count : {0u, 1u}) {
        const Summary one = summarize(entries(morelinestext("n4", 0, count) + "\n"));
        ASSERT_EQ(one.failed.size(), 1u) << count;
        EXPECT_EQ(one.failed[0].more, count);
        EXPECT_EQ(one.failed[0].reason, std::to_string(count) + " more lines that are no report");
        EXPECT_EQ(one.failedcount, 1u);
    }
    // Counts saturate, never wrap; a count that is none is named so, as a
    // failure of the node and task it names.
    const std::string n5 = std::string(TASKLINE) + "n5 task 4 printed ";
    const std::string left = " more lines that are no report\n";
    struct Case {
        std::string lines;
        std::string reason;
    };
    const Case cases[] = {
        {n5 + "9223372036854775808" + left + n5 + "9223372036854775808" + left,
         "at least 18446744073709551615 more lines that are no report"},
        {n5 + "18446744073709551615" + left + n5 + "2" + left,
         "at least 18446744073709551615 more lines that are no report"},
        {n5 + "18446744073709551614" + left + n5 + "1" + left,
         "at least 18446744073709551615 more lines that are no report"},
        {n5 + "18446744073709551616" + left,
         "not a report: a count of lines left out that is no count: 18446744073709551616"},
        {n5 + "-5" + left, "not a report: a count of lines left out that is no count: -5"},
        {std::string(TASKLINE) + "n5 printed 1e99" + left,
         "not a report: a count of lines left out that is no count: 1e99"},
    };
    for (const auto &c : cases) {
        const Summary sum = summarize(entries(c.lines));
        ASSERT_EQ(sum.failed.size(), 1u) << c.lines;
        EXPECT_EQ(sum.failed[0].node, "n5") << c.lines;
        EXPECT_EQ(sum.failed[0].reason, c.reason) << c.lines;
        EXPECT_EQ(sum.failedcount, 1u) << c.lines;
    }
    const Summary unnamed = summarize(
        entries(morelinestext("", -1, UINT64_MAX) + "\n" + morelinestext("", -1, 3) + "\n"));
    EXPECT_EQ(unnamed.failedcount, UINT64_MAX);
}

// A model whose nodes spread widely (a shared partition, nodes of two memory
// sizes under one CPU name) would fill the list of slow nodes at 10 %: a
// node is slow only beyond the multiple of its model's spread too. A quiet
// model of the same fleet keeps the percent, and its slow node is named.
TEST(FleetRules, ANoisyModelDoesNotFillTheSlowList)
{
    std::vector<Line> lines;
    for (int i = 0; i < 30; i++) {
        // Noisy: -9 % to +8.3 % about 40400; quiet: within 0.4 % of 30005.
        lines.push_back({"n" + std::to_string(i + 1), "Noisy", 36800 + 240 * i});
        lines.push_back({"q" + std::to_string(i + 1), "Quiet", 29900 + 7 * i});
    }
    lines.push_back({"n31", "Noisy", 45600});  // 12.9 % above 40400
    lines.push_back({"q31", "Quiet", 33600});  // 12.0 % above 30005
    const Summary s = summaryof(lines);
    EXPECT_EQ(s.slow, std::vector<std::string>{"q31"});
    ASSERT_EQ(s.models.size(), 2u);
    for (const Model &m : s.models) {
        EXPECT_TRUE(m.ownspread);
        ASSERT_TRUE(m.spreadpercent);
        EXPECT_NEAR(m.multiple, alarmmultiple(62, 31), 1e-12);
    }
    const Model &noisy = s.models[0].cpumodel == "Noisy" ? s.models[0] : s.models[1];
    const Model &quiet = s.models[0].cpumodel == "Noisy" ? s.models[1] : s.models[0];
    EXPECT_NEAR(*noisy.spreadpercent, 1.4826 * 8 * 240 * 100 / 40400.0, 0.01);
    EXPECT_DOUBLE_EQ(noisy.slowabovepercent, *noisy.spreadpercent * noisy.multiple);
    EXPECT_DOUBLE_EQ(quiet.slowabovepercent, DEFAULT_SLOW_PERCENT);
    // Without the spread's part of the rule the noisy node would be slow.
    EXPECT_TRUE(isslow(45600, noisy.medianms, DEFAULT_SLOW_PERCENT));
}

TEST(FleetRules, NodesOfAnUnknownModelAreNotJudged)
{
    const std::string line = testing::reportline({"u1", "", 10000});
    nlohmann::json unknown = nlohmann::json::parse(line);
    unknown["machine"]["cpu_model"] = nullptr;
    nlohmann::json slower = unknown;
    slower["scheduler"]["node"] = "u2";
    slower["median_ms"] = 50000;
    const Summary s = summarize(entries(unknown.dump() + "\n" + slower.dump() + "\n"));
    EXPECT_EQ(nodes(s), (std::vector<std::string>{"u1", "u2"}));
    EXPECT_TRUE(s.slow.empty());
    ASSERT_EQ(s.models.size(), 1u);
    EXPECT_EQ(s.models[0].cpumodel, std::nullopt);
    EXPECT_EQ(s.models[0].nodes, 2);
}

TEST(FleetRules, TheLastLineOfANodeCounts)
{
    const Summary s = summaryof({{"n1", "M", 30000},
                                 {"n2", "M", 30000},
                                 {"n1", "M", 31000},
                                 {"n3", "M", 30000, 0, false},
                                 {"n1", "M", 32000},
                                 {"n3", "M", 30500}});
    EXPECT_EQ(nodes(s), (std::vector<std::string>{"n2", "n3", "n1"}));
    EXPECT_EQ(s.rows[2].medianms, 32000);
    EXPECT_EQ(describe(s.rows[2].source), "f.jsonl:5");
    ASSERT_EQ(s.duplicates.size(), 2u);
    EXPECT_EQ(s.duplicates[0].node, "n1");
    EXPECT_EQ(s.duplicates[0].lines, 3);
    EXPECT_EQ(describe(s.duplicates[0].counted), "f.jsonl:5");
    EXPECT_EQ(s.duplicates[1].node, "n3");
    EXPECT_EQ(s.duplicates[1].lines, 2);
    // n3's earlier non-standard line is replaced, so nothing failed.
    EXPECT_TRUE(s.failed.empty());
    EXPECT_EQ(status(s), 0);

    // And a later non-standard line replaces a good one.
    const Summary later = summaryof({{"n1", "M", 30000}, {"n1", "M", 30000, 0, false}});
    EXPECT_TRUE(later.rows.empty());

    // Nodes of other names whose reports give one machine id are one
    // machine, each group named; lines without an id are of no group.
    const auto on = [](const char *node, nlohmann::json id) {
        testing::Line l{node, "M", 30000};
        l.machineid = std::move(id);
        return testing::reportline(l) + "\n";
    };
    const Summary same =
        summarize(entries(on("a2", "aa") + on("b1", "bb") + on("a1", "aa") + on("c1", nullptr) +
                          on("c2", nullptr) + on("b2", "bb") + on("d1", "dd")));
    ASSERT_EQ(same.samemachines.size(), 2u);
    EXPECT_EQ(same.samemachines[0].machineid, "aa");
    EXPECT_EQ(same.samemachines[0].nodes, (std::vector<std::string>{"a1", "a2"}));
    EXPECT_EQ(same.samemachines[1].nodes, (std::vector<std::string>{"b1", "b2"}));
    ASSERT_EQ(later.failed.size(), 1u);
    EXPECT_EQ(later.failed[0].node, "n1");
    EXPECT_EQ(status(later), 1);
}

TEST(FleetRules, MalformedAndNonStandardLinesFailAndTheRestIsSummarised)
{
    const std::string text = nolinetext("n9", 8, "Exited with exit code 1") + "\n" +
                             testing::reportline({"n1", "M", 30000}) + "\n" +
                             "{\"format_version\":7}\n" +
                             testing::reportline({"n2", "M", 30000, 0, false}) + "\n" +
                             "garbage\n" + testing::reportline({"n3", "M", 33000}) + "\n";
    const Summary s = summarize(entries(text, "a.jsonl"));
    EXPECT_EQ(nodes(s), (std::vector<std::string>{"n1", "n3"}));
    ASSERT_EQ(s.failed.size(), 4u);
    EXPECT_EQ(s.failed[0].node, "n9");
    EXPECT_EQ(describe(s.failed[0].source), "a.jsonl:1");
    EXPECT_EQ(s.failed[0].reason, "no line from task 8: Exited with exit code 1");
    EXPECT_EQ(describe(s.failed[1].source), "a.jsonl:3");
    EXPECT_EQ(s.failed[1].node, "");
    EXPECT_NE(s.failed[1].reason.find("format_version 7 is not known"), std::string::npos);
    EXPECT_EQ(s.failed[2].node, "n2");
    EXPECT_NE(s.failed[2].reason.find("not the standard work"), std::string::npos);
    EXPECT_EQ(describe(s.failed[3].source), "a.jsonl:5");
    EXPECT_EQ(status(s), 1);
}

// The reader takes no median of 0; given one all the same, no node of its
// model is judged against it, since nothing is a percent above 0.
TEST(FleetRules, AModelMedianOf0JudgesNoNode)
{
    std::vector<Entry> read;
    for (const std::int64_t median : {0, 0, 5}) {
        Record r{};
        r.node = "n" + std::to_string(read.size());
        r.cpumodel = "M";
        r.medianms = median;
        read.push_back({{"f", read.size() + 1}, {r, ""}});
    }
    const Summary s = summarize(read);
    ASSERT_EQ(s.models.size(), 1u);
    EXPECT_EQ(s.models[0].medianms, 0);
    EXPECT_TRUE(s.slow.empty());
    for (const Row &row : s.rows) {
        EXPECT_FALSE(row.slow) << row.node;
        EXPECT_EQ(row.abovemodelpercent, std::nullopt) << row.node;
    }
}

TEST(FleetRules, TheFleetFigures)
{
    const Summary s = summaryof(
        {{"n1", "M", 40000, 800}, {"n2", "M", 30000}, {"n3", "M", 50000}, {"n4", "M", 45000}});
    ASSERT_TRUE(s.fleet);
    EXPECT_EQ(s.fleet->fastestseconds, 1200);
    EXPECT_EQ(s.fleet->medianseconds, 1600);
    EXPECT_EQ(s.fleet->slowestseconds, 2000);
    EXPECT_NEAR(*s.fleet->ratio, 2000.0 / 1200.0, 1e-12);
    EXPECT_NEAR(*s.rows[1].spreadpercent, 2.0, 1e-12);
    EXPECT_TRUE(s.benchmark);
    EXPECT_EQ(s.openings, std::vector<std::string>{"13333111"});

    // Other openings are told apart from the benchmark.
    const Summary other = summaryof(
        {{"n1", "M", 10, 0, nullptr, {}, "44444455"}, {"n2", "M", 11, 0, nullptr, {}, "1212121"}});
    EXPECT_FALSE(other.benchmark);
    EXPECT_EQ(other.openings, (std::vector<std::string>{"1212121", "44444455"}));
    EXPECT_EQ(status(other), 0);

    // Nothing reported is a failure with no fleet figures.
    const Summary none = summarize({});
    EXPECT_FALSE(none.fleet);
    EXPECT_TRUE(none.builds.empty() && none.otherbuild.empty());
    EXPECT_EQ(status(none), 1);
}

// The builds of the nodes that reported: each with its count, the most common
// first; the nodes of every other build are named, in table order.
TEST(FleetRules, NodesOfAnotherBuildAreNamed)
{
    const std::string A = "aaaa", B = "bbbb";
    using Names = std::vector<std::string>;
    struct Case {
        const char *what;
        std::vector<Line> lines;
        std::vector<std::optional<std::string>> builds;  // in order
        std::vector<int> counts;
        Names other;
    };
    const std::vector<Case> cases = {
        {"one build",
         {{"n1", "M", 400, 0, true, {}, "13333111", A},
          {"n2", "M", 300, 0, true, {}, "13333111", A}},
         {A},
         {2},
         {}},
        {"one odd node, the fastest",
         {{"n1", "M", 400, 0, true, {}, "13333111", A},
          {"n2", "M", 300, 0, true, {}, "13333111", B},
          {"n3", "M", 500, 0, true, {}, "13333111", A}},
         {A, B},
         {2, 1},
         {"n2"}},
        {"the fleet's build is the most common, not the first read",
         {{"n1", "M", 400, 0, true, {}, "13333111", B},
          {"n2", "M", 300, 0, true, {}, "13333111", A},
          {"n3", "M", 500, 0, true, {}, "13333111", A}},
         {A, B},
         {2, 1},
         {"n1"}},
        {"a tie goes to the lower id",
         {{"n1", "M", 400, 0, true, {}, "13333111", B},
          {"n2", "M", 300, 0, true, {}, "13333111", A}},
         {A, B},
         {1, 1},
         {"n1"}},
        {"no id is a build of its own, last in a tie",
         {{"n1", "M", 400, 0, true, {}, "13333111", nullptr},
          {"n2", "M", 300, 0, true, {}, "13333111", B}},
         {B, std::nullopt},
         {1, 1},
         {"n1"}},
        {"most nodes without an id",
         {{"n1", "M", 400, 0, true, {}, "13333111", nullptr},
          {"n2", "M", 300, 0, true, {}, "13333111", B},
          {"n3", "M", 500, 0, true, {}, "13333111", nullptr}},
         {std::nullopt, B},
         {2, 1},
         {"n2"}},
    };
    for (const Case &c : cases) {
        const Summary s = summaryof(c.lines);
        ASSERT_EQ(s.builds.size(), c.builds.size()) << c.what;
        for (std::size_t i = 0; i < c.builds.size(); i++) {
            EXPECT_EQ(s.builds[i].buildid, c.builds[i]) << c.what;
            EXPECT_EQ(s.builds[i].nodes, c.counts[i]) << c.what;
        }
        EXPECT_EQ(s.otherbuild, c.other) << c.what;
        Names flagged;
        for (const Row &row : s.rows)
            if (row.otherbuild)
                flagged.push_back(row.node);
        EXPECT_EQ(flagged, c.other) << c.what;
        EXPECT_EQ(status(s), 0) << c.what;  // measured, though not comparable
    }
    // The named nodes of a build are in table order, fastest first.
    const Summary s = summaryof({{"n1", "M", 400, 0, true, {}, "13333111", B},
                                 {"n2", "M", 300, 0, true, {}, "13333111", B},
                                 {"n3", "M", 500, 0, true, {}, "13333111", A},
                                 {"n4", "M", 450, 0, true, {}, "13333111", A},
                                 {"n5", "M", 460, 0, true, {}, "13333111", A}});
    EXPECT_EQ(s.builds[1].names, (Names{"n2", "n1"}));
    EXPECT_EQ(s.builds[0].names, (Names{"n4", "n5", "n3"}));
}

// The nodes --all left out are kept in the raw file and read back with their
// state and reason; they are no failure.
TEST(FleetRules, NodesNotRunAreReadBack)
{
    std::vector<Entry> entries;
    for (const auto &line :
         {absenttext("n2", "drained", "test (by hand)"), absenttext("n9", "down*", ""),
          testing::reportline({"n1", "M", 40000})})
        entries.push_back({{"raw.jsonl", entries.size() + 1}, parseline(line)});
    const Summary s = summarize(entries);
    ASSERT_EQ(s.notcalibrated.size(), 2u);
    EXPECT_EQ(s.notcalibrated[0].node, "n2");
    EXPECT_EQ(s.notcalibrated[0].state, "drained");
    EXPECT_EQ(s.notcalibrated[0].reason, "test (by hand)");
    EXPECT_EQ(s.notcalibrated[1].node, "n9");
    EXPECT_EQ(s.notcalibrated[1].state, "down*");
    EXPECT_EQ(s.notcalibrated[1].reason, "");
    EXPECT_TRUE(s.failed.empty());
    EXPECT_EQ(status(s), 0);
}

}  // namespace
}  // namespace speedgauge::fleet
