// The forms of a summary: the text in full for one small fleet, the JSON and
// CSV read back, and names from outside that must not break a form.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <sstream>

#include "common/display.hpp"
#include "common/numbers.hpp"
#include "csvrows.hpp"
#include "fleet/lines/rawform.hpp"
#include "fleet/output/forms.hpp"
#include "fleet/output/summaryforms.hpp"
#include "reportlines.hpp"

namespace speedgauge::fleet {
namespace {

// fleetof is the summary of text and, after it, a task that gave no line.
Summary fleetof(const std::string &text)
{
    // The no-line record is appended last, so its place is one past the lines of text: SMALL has
    // five, so n4 fails at f.jsonl:6. The text must end in a newline, or the record would join the
    // last report's line. A test that uses this helper therefore sees one failed entry more than
    // its own text holds.
    std::istringstream in(text + nolinetext("n4", 3, "Exited with exit code 1") + "\n");
    return summarize(readentries(in, "f.jsonl"));
}

const std::string SMALL = testing::reportlines({{"n1", "Model A", 40000, 800, true, {"busy"}},
                                                {"n2", "Model A", 46000},
                                                {"n3", "Model B", 30000},
                                                {"n2", "Model A", 45000}}) +
                          "not json\n";

TEST(FleetFormats, TextInFull)
{
    // The lines of SMALL name no build, and the expected text takes the id from the captured
    // report, so a new capture with another id needs no edit here.
    const std::string id = testing::capturedbuildid().get<std::string>();
    // The rows run from the fastest median to the slowest, not in input order. Model A's median is
    // the lower of its two, 40000, so n2 at 45000 is 5000 / 40000 = 12.5 % above it and slow. The
    // allowances follow the medians, 30000 ms giving 1200 s and 45000 ms giving 1800 s, hence the
    // ratio 1.50. n2's two lines count as one node, so 3 are reported.
    EXPECT_EQ(formattext(fleetof(SMALL)),
              "node  cpu model  median ms  spread  allowance s  warnings\n"
              "n3    Model B        30000   0.0 %         1200  -\n"
              "n1    Model A        40000   2.0 %         1600  busy\n"
              "n2    Model A        45000   0.0 %         1800  -\n"
              "failed: at f.jsonl:5: not a report: not JSON\n"
              "failed: n4 at f.jsonl:6: no line from task 3: Exited with exit code 1\n"
              "\n"
              "nodes: 3 reported, 2 failed\n"
              "allowance: fastest 1200 s, median 1600 s, slowest 1800 s, slowest/fastest 1.50\n"
              "cpu model Model A: 2 nodes, median 40000 ms\n"
              "cpu model Model B: 1 node, median 30000 ms\n"
              "slow nodes (median more than 10.0 % above that of their CPU model): n2 (+12.5 %)\n"
              "not judged: n3 is the only node of CPU model Model B: nothing to judge it "
              "against\n"
              "measured: 2026-12-25 10:00 UTC\n"
              "builds: " +
                  id +
                  " on 3 nodes\n"
                  "duplicate: n2 gave 2 lines; the last counts, at f.jsonl:4\n");
}

// When a calibration was measured: from its lines, to the minute, and the
// time its file was written standing for the lines that carry none, said.
TEST(FleetFormats, WhenMeasuredFromTheLinesAndForTheOthersTheFile)
{
    constexpr std::int64_t T = 1798192800;  // 2026-12-25 10:00:00 UTC
    struct Case {
        // In order: the earliest and the latest time among the lines, the number of nodes whose
        // line has no time, and the time the file was written, which is empty for standard input.
        Measured m;
        const char *text;
        const char *first;  // of the JSON form, "" for null
        const char *last;
    };
    // T + 59 falls in the same minute as T, so the text shows one time while the JSON keeps the
    // seconds. T + 9999 must not show, since no node lacks a time there. With two undated nodes
    // the file's time, T + 60, moves the end to 10:01, and with no dated line at all T - 86400
    // serves as both ends. Undated lines from standard input have no file time to fall back on, so
    // the span is that of the dated lines, or unknown.
    const Case cases[] = {
        {{T, T + 59, 0, std::nullopt},
         "2026-12-25 10:00 UTC",
         "2026-12-25T10:00:00Z",
         "2026-12-25T10:00:59Z"},
        {{T, T + 3600, 0, T + 9999},
         "2026-12-25 10:00 UTC to 2026-12-25 11:00 UTC",
         "2026-12-25T10:00:00Z",
         "2026-12-25T11:00:00Z"},
        {{T, T, 2, T + 60},
         "2026-12-25 10:00 UTC to 2026-12-25 10:01 UTC (2 nodes with no time in its line: the "
         "time the file was last written)",
         "2026-12-25T10:00:00Z",
         "2026-12-25T10:01:00Z"},
        {{std::nullopt, std::nullopt, 3, T - 86400},
         "2026-12-24 10:00 UTC (the time the file was last written: its lines carry no time)",
         "2026-12-24T10:00:00Z",
         "2026-12-24T10:00:00Z"},
        {{T, T, 1, std::nullopt},
         "2026-12-25 10:00 UTC (1 node with no time in its line, read from standard input)",
         "2026-12-25T10:00:00Z",
         "2026-12-25T10:00:00Z"},
        {{std::nullopt, std::nullopt, 3, std::nullopt},
         "unknown (the lines carry no time, and were read from standard input)",
         "",
         ""},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(measuredtext(c.m), c.text);
        // Either end can be absent; value_or turns that into the "" by which the table stands for
        // null.
        const auto [first, last] = measuredspan(c.m);
        EXPECT_EQ(first.value_or(""), c.first) << c.text;
        EXPECT_EQ(last.value_or(""), c.last) << c.text;
    }
    // From the lines: the earliest and the latest, and those that carry none.
    Summary s = fleetof(testing::reportlines({{"n1",
                                               "M",
                                               40000,
                                               0,
                                               true,
                                               {},
                                               BENCHMARK_OPENING,
                                               std::nullopt,
                                               {},
                                               nullptr,
                                               nullptr,
                                               "shared-host",
                                               "2026-12-25T11:00:00Z"},
                                              {"n2",
                                               "M",
                                               40000,
                                               0,
                                               true,
                                               {},
                                               BENCHMARK_OPENING,
                                               std::nullopt,
                                               {},
                                               nullptr,
                                               nullptr,
                                               "shared-host",
                                               "2026-12-25T10:00:00Z"},
                                              {"n3",
                                               "M",
                                               40000,
                                               0,
                                               true,
                                               {},
                                               BENCHMARK_OPENING,
                                               std::nullopt,
                                               {},
                                               nullptr,
                                               nullptr,
                                               "shared-host",
                                               nullptr}}));
    // n1, the first line, carries the later time, 11:00, and n2 carries 10:00, so this holds only
    // if the earliest is sought rather than taken from the first line.
    EXPECT_EQ(s.measured.first, T);
    EXPECT_EQ(s.measured.last, T + 3600);
    // Only n3 counts: its line has a null time. The failed n4 gave no report and does not add to
    // the number.
    EXPECT_EQ(s.measured.undated, 1u);
}

TEST(FleetFormats, TextNamesAnOpeningThatIsNotTheBenchmark)
{
    // The one node was measured on an opening other than BENCHMARK_OPENING, which the other tests
    // here use or leave to the default.
    const std::string text =
        formattext(fleetof(testing::reportlines({{"n1", "M", 12, 0, nullptr, {}, "44444455"}})));
    EXPECT_NE(text.find("opening 44444455: not the benchmark for every node"), std::string::npos)
        << text;
}

// A model whose spread sets its threshold above the --slow-percent says it
// on its line, and the line of slow nodes points to it; a model that keeps
// the percent says nothing more. The JSON carries every model's threshold
// and spread.
TEST(FleetFormats, AModelsOwnThresholdIsOnItsLineAndInTheJson)
{
    std::vector<testing::Line> lines;
    // Thirty nodes a model are enough for a spread of its own, which the two of SMALL are not.
    // Noisy runs from 36800 to 43760 ms in steps of 240, Quiet from 29900 to 30103 in steps of 7.
    // The prefixes n and q keep the names apart; a shared name would be a duplicate, and only its
    // last line would count.
    for (int i = 0; i < 30; i++) {
        lines.push_back({"n" + std::to_string(i + 1), "Noisy", 36800 + 240 * i});
        lines.push_back({"q" + std::to_string(i + 1), "Quiet", 29900 + 7 * i});
    }
    std::istringstream in(testing::reportlines(lines));
    const Summary s = summarize(readentries(in, "f.jsonl"));
    // There are just two models, so if the first is not Noisy the second is; the test does not
    // depend on their order.
    const Model &noisy = s.models[0].cpumodel == "Noisy" ? s.models[0] : s.models[1];
    const std::string text = formattext(s);
    // The numbers come from the summary itself, rounded as the line shows them, so this checks the
    // wording and the rounding, not how the threshold is worked out. Dereferencing spreadpercent
    // relies on the model having enough nodes for one.
    const std::string line = "\ncpu model Noisy: 30 nodes, median " +
                             std::to_string(noisy.medianms) + " ms, slow above +" +
                             speedgauge::fixed(noisy.slowabovepercent, 1) + " % (" +
                             speedgauge::fixed(noisy.multiple, 2) + " x its spread " +
                             speedgauge::fixed(*noisy.spreadpercent, 2) + " %)\n";
    EXPECT_NE(text.find(line), std::string::npos) << line << text;
    // The lower median of 30 is the fifteenth value, 29900 + 7 * 14 = 29998. The newline straight
    // after "ms" is what proves that no threshold is added for Quiet.
    EXPECT_NE(text.find("\ncpu model Quiet: 30 nodes, median 29998 ms\n"), std::string::npos)
        << text;
    // Noisy's slowest node, 43760 ms, is about 9.0 % above its median of 40160, so even the plain
    // 10 % would not call it slow.
    EXPECT_NE(text.find("\nslow nodes (median more than 10.0 % above that of their CPU model, or "
                        "than the threshold its line names): none\n"),
              std::string::npos)
        << text;

    const auto j = nlohmann::json::parse(formatjson(s));
    EXPECT_DOUBLE_EQ(j["fleet_spread_percent"].get<double>(), *s.fleetspreadpercent);
    // Each model is looked up by name, so the order in the JSON is free. The ASSERT stops the test
    // before the end iterator could be dereferenced.
    for (const auto &m : j["cpu_models"]) {
        const auto model = std::find_if(s.models.begin(), s.models.end(), [&](const Model &x) {
            return x.cpumodel == m["cpu_model"].get<std::string>();
        });
        ASSERT_NE(model, s.models.end()) << m;
        EXPECT_EQ(m["spread_of"], "model");
        EXPECT_DOUBLE_EQ(m["spread_percent"].get<double>(), *model->spreadpercent);
        EXPECT_DOUBLE_EQ(m["multiple"].get<double>(), model->multiple);
        // Quiet has a spread and a multiple in the JSON too, yet its threshold stays at the
        // default; only Noisy's is raised.
        EXPECT_DOUBLE_EQ(m["threshold_percent"].get<double>(),
                         m["cpu_model"] == "Noisy" ? noisy.slowabovepercent : DEFAULT_SLOW_PERCENT);
    }
}

TEST(FleetFormats, JsonReadsBackToTheSummary)
{
    const Summary s = fleetof(SMALL);
    const auto j = nlohmann::json::parse(formatjson(s));
    EXPECT_EQ(j["summary_version"], 4);
    EXPECT_EQ(j["reported"], 3);
    EXPECT_EQ(j["failed_count"], 2);
    ASSERT_EQ(j["nodes"].size(), 3u);
    // Nodes are sorted by median, so index 2 is the slowest, n2, and index 1 is n1.
    EXPECT_EQ(j["nodes"][2]["node"], "n2");
    EXPECT_EQ(j["nodes"][2]["median_ms"], 45000);
    EXPECT_EQ(j["nodes"][2]["allowance_seconds"], 1800);
    EXPECT_EQ(j["nodes"][2]["slow"], true);
    EXPECT_DOUBLE_EQ(j["nodes"][2]["above_model_percent"].get<double>(), 12.5);
    EXPECT_EQ(j["nodes"][2]["source"], "f.jsonl:4");
    EXPECT_DOUBLE_EQ(j["nodes"][1]["spread_percent"].get<double>(), 2.0);
    EXPECT_EQ(j["nodes"][1]["warnings"], nlohmann::json({"busy"}));
    // A line that is not JSON names no node, so the field is null and only the place can identify
    // it.
    EXPECT_TRUE(j["failed"][0]["node"].is_null());
    EXPECT_EQ(j["failed"][1],
              nlohmann::json({{"node", "n4"},
                              {"where", "f.jsonl:6"},
                              {"reason", "no line from task 3: Exited with exit code 1"}}));
    EXPECT_EQ(j["fleet"]["median_allowance_seconds"], 1600);
    EXPECT_DOUBLE_EQ(j["fleet"]["slowest_fastest_ratio"].get<double>(), 1.5);
    // Two nodes are too few for a spread, so the fields about it are null, while the threshold
    // still has its value of 10.
    EXPECT_EQ(j["cpu_models"][0], nlohmann::json({{"cpu_model", "Model A"},
                                                  {"copies", nullptr},
                                                  {"nodes", 2},
                                                  {"median_ms", 40000},
                                                  {"spread_percent", nullptr},
                                                  {"spread_of", nullptr},
                                                  {"multiple", nullptr},
                                                  {"threshold_percent", 10.0}}));
    EXPECT_TRUE(j["fleet_spread_percent"].is_null()) << "too few nodes to measure a spread";
    EXPECT_EQ(j["slow_nodes"], nlohmann::json({"n2"}));
    EXPECT_EQ(j["duplicates"][0]["counted"], "f.jsonl:4");
    EXPECT_EQ(j["benchmark"], true);
    // With no entries there is no fastest or slowest node, so the fleet is null rather than an
    // object of zeros.
    EXPECT_TRUE(nlohmann::json::parse(formatjson(summarize({})))["fleet"].is_null());
}

TEST(FleetFormats, CsvHasOneRowANodeAndKeepsOutsideNamesInTheirField)
{
    // The names hold what could break a row: quotes, a comma, a newline and a leading equals sign.
    const Summary s = fleetof(testing::reportlines(
        {{"n1", "Model \"A\", 3 GHz", 40000, 800}, {"=cmd|' /C calc'!A0", "B\nC", 30000}}));
    const auto rows = testing::csvrows(formatcsv(s));
    // The titles, two nodes and the failed n4.
    ASSERT_EQ(rows.size(), 4u) << formatcsv(s);
    // Reading the text back as CSV shows that the quoting works: an unquoted comma in the model's
    // name would give its row an eleventh field.
    for (const auto &row : rows)
        EXPECT_EQ(row.size(), 10u);
    EXPECT_EQ(rows[0][0], "node");
    // At 30000 ms this node is the faster one, so it comes first although it was given second.
    EXPECT_EQ(rows[1][0], "'=cmd|' /C calc'!A0");  // no formula for a spreadsheet
    EXPECT_EQ(rows[1][1], "B\\x0aC");              // the control shown, as in every form
    EXPECT_EQ(rows[2][1], "Model \"A\", 3 GHz");
    // 800 / 40000 ms is 2.0 %.
    EXPECT_EQ(rows[2][3], "2.0");
    EXPECT_EQ(rows[2][6], "ok");
    EXPECT_EQ(rows[3][0], "n4");
    EXPECT_EQ(rows[3][6], "failed");
    EXPECT_EQ(rows[3][7], "f.jsonl:3: no line from task 3: Exited with exit code 1");
}

// Three nodes of one build and one of another, in every form.
const std::string TWO_BUILDS =
    testing::reportlines({{"n1", "M", 40000, 0, true, {}, BENCHMARK_OPENING, "aaaa"},
                          {"n2", "M", 41000, 0, true, {}, BENCHMARK_OPENING, "aaaa"},
                          {"n3", "M", 30000, 0, true, {}, BENCHMARK_OPENING, "bb\x1b[2J"},
                          {"n4", "M", 50000, 0, true, {}, BENCHMARK_OPENING, "aaaa"}});

TEST(FleetFormats, EveryFormNamesTheNodeOfAnotherBuild)
{
    // n4 has a report in this text and also the no-line record that fleetof adds, so it appears
    // both as a node and as a failure.
    const Summary s = fleetof(TWO_BUILDS);
    // Builds come with the most common first, and the escape character in the second id must
    // appear as \x1b, not reach a terminal.
    const std::string builds = "builds: aaaa on 3 nodes; bb\\x1b[2J on 1 node (n3)";
    const std::string other = "other builds: n3 ran another build than the 3 of build aaaa: "
                              "another binary measured it, and its allowance does not compare "
                              "with the others'";
    const std::string text = formattext(s);
    // The search spans both lines, so it also fixes that the second follows the first directly.
    EXPECT_NE(text.find("\n" + builds + "\n" + other + "\n"), std::string::npos) << text;
    const std::string md = formatmarkdown(s);
    // Markdown carries the same two sentences as list items, escaped like its table cells.
    EXPECT_NE(md.find("\n- " + display::markdowncell(builds) + "\n- " +
                      display::markdowncell(other) + "\n"),
              std::string::npos)
        << md;

    const auto rows = testing::csvrows(formatcsv(s));
    ASSERT_EQ(rows.size(), 6u);  // the titles, four nodes, the failed one
    EXPECT_EQ(rows[0][8], "build_id");
    // n3 has the lowest median, 30000, so it is the first row; being fast does not spare it the
    // other_build status.
    EXPECT_EQ(rows[1][0], "n3");
    EXPECT_EQ(rows[1][6], "other_build");
    EXPECT_EQ(rows[1][7], "another build than the 3 of build aaaa: its allowance does not compare");
    EXPECT_EQ(rows[1][8], "bb\\x1b[2J");  // the control shown
    // At 50000 ms n4 is the slowest and so the last reported row; the row of its failure comes
    // after it.
    EXPECT_EQ(rows[4][0], "n4");
    EXPECT_EQ(rows[4][6], "slow");  // of the fleet's build, and slow
    EXPECT_EQ(rows[4][8], "aaaa");

    const auto j = nlohmann::json::parse(formatjson(s));
    EXPECT_EQ(j["builds"], nlohmann::json::parse(R"([
        {"build_id": "aaaa", "nodes": 3, "names": ["n1", "n2", "n4"]},
        {"build_id": "bb\u001b[2J", "nodes": 1, "names": ["n3"]}])"));
    EXPECT_EQ(j["other_build_nodes"], nlohmann::json({"n3"}));
    EXPECT_EQ(j["nodes"][0]["node"], "n3");
    // The flag is given for nodes of the common build as well, as false, so a reader need not test
    // for a missing key.
    EXPECT_EQ(j["nodes"][0]["other_build"], true);
    EXPECT_EQ(j["nodes"][1]["build_id"], "aaaa");
    EXPECT_EQ(j["nodes"][1]["other_build"], false);

    // One build: its count, and no other builds.
    const std::string one = formattext(fleetof(SMALL));
    EXPECT_EQ(one.find("other builds"), std::string::npos) << one;
}

// Names from outside: C0 and C1 controls, DEL, a bidirectional override and
// Markdown that would act. (A line with bytes that are not UTF-8 is not
// JSON, so no name holds them.)
const std::vector<std::string> HOSTILE = {
    "a\x1b[31mred",
    "n\nbuild: fake",
    "d\x7f",
    "c1\u009b2J",
    "osc\u009d0;t\x07",
    "rl\xe2\x80\xaeo",  // NOLINT(misc-misleading-bidirectional)
    "<script>alert(1)</script>",
    "[l](javascript:x)",
    "*x* _y_",
    "bs\\|y",
    "`code`",
};

// The text and Markdown forms show each name as common/display's visible
// text: every line of them is visible text already, and holds no control
// character, override or stray byte; each name is there in its visible form.
TEST(FleetFormats, TextAndMarkdownShowOutsideTextVisible)
{
    std::vector<testing::Line> lines;
    lines.reserve(HOSTILE.size());
    for (const std::string &name : HOSTILE)
        lines.push_back({name, name, 40000});
    // Each hostile string is both the node's name and its CPU model, so both columns are tried.
    // The medians are equal, so no check below may rely on the order of the nodes.
    const Summary s = fleetof(testing::reportlines(lines));
    for (const Format f : {Format::text, Format::markdown}) {
        const std::string out = format(s, f);
        std::istringstream in(out);
        // getline splits at newlines only, so other controls stay within a line and are caught by
        // the comparison. The text of each line must come through visible unchanged.
        std::string line;
        while (std::getline(in, line))
            EXPECT_EQ(display::visible(line), line);
        // Markdown escapes its cells further, so a name need not stand there in its plain visible
        // form; only the text form is searched for it.
        if (f == Format::text) {
            for (const std::string &name : HOSTILE)
                EXPECT_NE(out.find(display::visible(name) + " "), std::string::npos) << name;
        }
    }
    // JSON keeps the exact names.
    const auto j = nlohmann::json::parse(formatjson(s));
    // The names are collected and searched rather than compared by position. JSON escapes the
    // controls and parsing restores them, so each must match exactly.
    std::vector<std::string> names;
    for (const auto &node : j["nodes"])
        names.push_back(node["node"]);
    for (const std::string &name : HOSTILE)
        EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
}

}  // namespace
}  // namespace speedgauge::fleet
