// The forms of a comparison: the text in full for one small pair of files,
// the JSON, CSV and Markdown read back to the same figures, and names from
// outside that must not act on a terminal or a renderer.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "common/display.hpp"
#include "common/numbers.hpp"
#include "csvrows.hpp"
#include "fleet/output/compareforms.hpp"
#include "reportlines.hpp"

namespace speedgauge::fleet {
namespace {

using testing::Line;

// The old side is given as figures but the new one as text, so a caller can add a line that is no
// report. The names given to readentries are the ones that come back in sources such as
// old.jsonl:6.
Comparison comparisonof(const std::vector<Line> &old, const std::string &now)
{
    std::istringstream oldin(testing::reportlines(old));
    std::istringstream newin(now);
    return compare(readentries(oldin, "old.jsonl"), readentries(newin, "new.jsonl"));
}

Comparison small()
{
    return comparisonof({{"n1", "Model A", 40000},
                         {"n2", "Model A", 40000},
                         {"n3", "Model A", 40000},
                         {"n4", "Model B", 30000},
                         {"n5", "Model A", 40000},
                         {"old1", "Model A", 40000}},
                        testing::reportlines({{"n1", "Model A", 42000},
                                              {"n2", "Model A", 42400},
                                              {"n3", "Model A", 48000},
                                              {"n4", "Model B", 30300},
                                              {"n5", "Model C", 40000},
                                              {"new1", "Model A", 40000}}) +
                            "not json\n");
}

// The figures can be followed by hand. Model A's common change is the middle one of 5, 6 and 20 %,
// so n3 lies 20 - 6 = 14 % beyond it. The fleet's, over 1, 5, 6 and 20 %, is shown as the lower of
// the two middle ones, 5 %, and n4 lies 1 - 5 = -4 % from that. Gone and new are each 1 of 6
// reports, 16.7 %; the failed line is not counted among the six.
TEST(FleetCompareFormats, TextInFull)
{
    // Four compared nodes cannot show how far a healthy one moves: n3, 14 %
    // beyond its model, cannot tell.
    EXPECT_EQ(
        comparetext(small()),
        "node  cpu model  old ms  new ms  median change    fast runs ms   change  common   beyond  "
        "node threshold  verdict\n"
        "n3    Model A     40000   48000        +20.0 %  40000 to 48000  +20.0 %  +6.0 %  +14.0 %  "
        "         5.0 %  cannot tell\n"
        "n2    Model A     40000   42400         +6.0 %  40000 to 42400   +6.0 %  +6.0 %   +0.0 %  "
        "         5.0 %  -\n"
        "n1    Model A     40000   42000         +5.0 %  40000 to 42000   +5.0 %  +6.0 %   -1.0 %  "
        "         5.0 %  -\n"
        "n4    Model B     30000   30300         +1.0 %  30000 to 30300   +1.0 %  +5.0 %   -4.0 %  "
        "         5.0 %  -\n"
        "\n"
        "nodes: 5 in both (4 compared, 1 not compared), 1 gone (16.7 % of OLD), 1 new (16.7 % of "
        "NEW), 1 failed\n"
        "measured: OLD 2026-12-25 10:00 UTC; NEW 2026-12-25 10:00 UTC\n"
        "fleet: common change +5.0 % over 4 nodes, spread unknown (too few nodes)\n"
        "cpu model Model A: 3 nodes in both, common change +6.0 %, threshold 5.0 % (too "
        "few compared nodes to measure the noise)\n"
        "cpu model Model B: 1 node in both, compared with the fleet's common change +5.0 % "
        "(fewer than 3 nodes: their median would be their own), threshold 5.0 % (too few "
        "compared nodes to measure the noise)\n"
        "changed: none (no node's change is beyond its CPU model's threshold from its common "
        "change)\n"
        "cannot tell: n3 +20.0 %, +14.0 % beyond its model on its shortest runs 40000 to 48000 ms "
        "(runs 40000 to 40000 ms before, 48000 to 48000 ms now): fewer than 10 compared nodes "
        "cannot show how far a healthy node moves; compare 10 nodes or more\n"
        "not compared: n5: CPU model changed from Model A to Model C\n"
        "gone: old1 (in OLD only, at old.jsonl:6)\n"
        "new: new1 (in NEW only, at new.jsonl:6)\n"
        "failed: at new.jsonl:7: not a report: not JSON\n");
}

// Holds the JSON against the comparison it was made from, so the figures must agree without the
// rounding that the text does. The names of the keys and verdicts are written out because programs
// that read the JSON depend on them.
TEST(FleetCompareFormats, JsonReadsBackToTheComparison)
{
    const Comparison c = small();
    const auto j = nlohmann::json::parse(comparejson(c));
    EXPECT_EQ(j["compare_version"], COMPARE_VERSION);
    EXPECT_EQ(j["change_percent"], 5.0);
    EXPECT_EQ(j["compared"], 4);
    EXPECT_DOUBLE_EQ(j["fleet_common_change_percent"].get<double>(), *c.fleetpercent);
    ASSERT_EQ(j["nodes"].size(), c.nodes.size());
    // The JSON keeps the order of c.nodes, which lets the two be matched by index.
    for (std::size_t i = 0; i < c.nodes.size(); i++) {
        const auto &n = j["nodes"][i];
        EXPECT_EQ(n["node"], c.nodes[i].node);
        EXPECT_EQ(n["old_median_ms"], c.nodes[i].oldms);
        EXPECT_EQ(n["new_median_ms"], c.nodes[i].newms);
        EXPECT_DOUBLE_EQ(n["beyond_percent"].get<double>(), c.nodes[i].beyondpercent);
        EXPECT_DOUBLE_EQ(n["common_change_percent"].get<double>(), c.nodes[i].commonpercent);
        // The runs of these made lines are all alike, so the noise range shrinks to the median at
        // both ends.
        EXPECT_EQ(n["old_noise_ms"], nlohmann::json::array({c.nodes[i].oldms, c.nodes[i].oldms}));
    }
    // Four compared nodes cannot show how far a healthy one moves.
    EXPECT_EQ(j["nodes"][0]["verdict"], "cannot_tell");
    EXPECT_EQ(j["nodes"][0]["cannot_tell"], "few_nodes");
    EXPECT_EQ(j["nodes"][0]["common_of"], "model");
    // n3 is the third line of the new file. The source points to the line in the file, not to the
    // row in the output.
    EXPECT_EQ(j["nodes"][0]["new_source"], "new.jsonl:3");
    EXPECT_EQ(j["changed"], nlohmann::json::array());
    EXPECT_EQ(j["cannot_tell"], nlohmann::json({"n3"}));
    EXPECT_EQ(j["cpu_models"][1]["cpu_model"], "Model B");
    EXPECT_EQ(j["cpu_models"][1]["nodes"], 1);
    EXPECT_EQ(j["not_compared"][0]["reason"], "CPU model changed from Model A to Model C");
    EXPECT_EQ(j["gone"][0]["node"], "old1");
    EXPECT_EQ(j["new"][0]["source"], "new.jsonl:6");
    EXPECT_EQ(j["failed"][0]["where"], "new.jsonl:7");
    // A line that is not JSON names no node, so the node is null and not an empty string; just its
    // place identifies it.
    EXPECT_EQ(j["failed"][0]["node"], nullptr);
}

TEST(FleetCompareFormats, CsvReadsBackOneRowANode)
{
    const auto rows = testing::csvrows(comparecsv(small()));
    // The title row, four compared nodes, and one row each for the node not compared, the one
    // gone, the one new and the failed line: 1 + 4 + 4 = 9.
    ASSERT_EQ(rows.size(), 9u);
    EXPECT_EQ(rows[0],
              (std::vector<std::string>{"node", "cpu_model", "old_median_ms", "new_median_ms",
                                        "change_percent", "common_change_percent", "beyond_percent",
                                        "threshold_percent", "status", "reason"}));
    // The reason is the same sentence the text form prints. It contains commas, so it comes back
    // as one field only if the CSV quotes it.
    const std::string why = "cannot tell: n3 +20.0 %, +14.0 % beyond its model on its shortest "
                            "runs 40000 to 48000 ms (runs 40000 to 40000 ms before, 48000 to "
                            "48000 ms now): fewer than 10 compared nodes cannot show how far a "
                            "healthy node moves; compare 10 nodes or more";
    EXPECT_EQ(rows[1], (std::vector<std::string>{"n3", "Model A", "40000", "48000", "20.00", "6.00",
                                                 "14.00", "5.00", "cannot_tell", why}));
    // Row 3 is n1, 1 % below its model's common change, and row 4 is n4, 4 % below the fleet's.
    // Both are within the threshold of 5 %.
    EXPECT_EQ(rows[3][8], "same");
    EXPECT_EQ(rows[4][8], "same");
    EXPECT_EQ(rows[4][9], "compared with the fleet's common change");  // n4, a model of one
    // Fields without a value are left empty but still written, so the status and the reason stay
    // in their columns.
    EXPECT_EQ(rows[5], (std::vector<std::string>{"n5", "", "", "", "", "", "", "", "not_compared",
                                                 "CPU model changed from Model A to Model C"}));
    EXPECT_EQ(rows[6][8], "gone");
    EXPECT_EQ(rows[7][8], "new");
    EXPECT_EQ(rows[8][8], "failed");
    EXPECT_EQ(rows[8][9], "new.jsonl:7: not a report: not JSON");
}

// markdowncells splits a row of a Markdown table at its unescaped bars and
// undoes the backslash escapes, as a renderer shows the cells.
std::vector<std::string> markdowncells(const std::string &row)
{
    std::vector<std::string> cells;
    std::string cell;
    // Starts after the leading bar, which would otherwise close an empty cell.
    for (std::size_t i = 1; i < row.size(); i++) {
        if (row[i] == '\\' && i + 1 < row.size()) {
            // Takes the character after a backslash as it is, so an escaped bar goes into the cell
            // and does not end it.
            cell += row[++i];
        } else if (row[i] == '|') {
            // The row must have its padding: an empty cell would make substr throw.
            cells.push_back(cell.substr(1, cell.size() - 2));  // the spaces around it
            cell.clear();
        } else {
            cell += row[i];
        }
    }
    return cells;
}

// The same unescaping as in markdowncells, for lines that are no table rows. A backslash at the
// very end has nothing to escape and is kept.
std::string unescaped(const std::string &text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); i++)
        out += text[i] == '\\' && i + 1 < text.size() ? text[++i] : text[i];
    return out;
}

// The Markdown reads back to the text: the same cells, the same lines.
TEST(FleetCompareFormats, MarkdownReadsBackToTheText)
{
    const auto md = testing::linesof(comparemarkdown(small()));
    const auto text = testing::linesof(comparetext(small()));
    ASSERT_EQ(md.size(), text.size() + 1);  // the rule under the titles
    EXPECT_EQ(markdowncells(md[0]),
              (std::vector<std::string>{"node", "cpu model", "old ms", "new ms", "median change",
                                        "fast runs ms", "change", "common", "beyond",
                                        "node threshold", "verdict"}));
    // The colon sets the columns of figures to the right; the node, the CPU model and the verdict
    // stay on the left.
    EXPECT_EQ(md[1], "| --- | --- | ---: | ---: | ---: | ---: | ---: | ---: | ---: | ---: | --- |");
    EXPECT_EQ(
        markdowncells(md[2]),
        (std::vector<std::string>{"n3", "Model A", "40000", "48000", "+20.0 %", "40000 to 48000",
                                  "+20.0 %", "+6.0 %", "+14.0 %", "5.0 %", "cannot tell"}));
    EXPECT_EQ(markdowncells(md[5])[10], "-");
    EXPECT_EQ(md[6], "");
    for (std::size_t i = 6; i < text.size(); i++)
        EXPECT_EQ(unescaped(md[i + 1]), "- " + text[i]);
}

// A node name with a terminal escape, a newline, a cell boundary and markup:
// text shows the controls, Markdown escapes the markup, JSON keeps it exact
// and CSV keeps its fields apart.
TEST(FleetCompareFormats, OutsideNamesAreShownNotActedOn)
{
    // One name with a danger for each form: the escape byte for a terminal, the bar for a Markdown
    // table, the tags for a renderer, and the newline for anything read line by line.
    const std::string name = "n\x1b[31m|<b>x</b>\n";
    // The equals sign would make a spreadsheet take the name for a formula, and the quotes and the
    // comma would break a CSV field written without quoting.
    const std::string formula = "=cmd(\"a\",b)";
    const Comparison c =
        comparisonof({{name, "M", 40000}, {formula, "M", 40000}},
                     testing::reportlines({{name, "M", 50000}, {formula, "M", 40000}}));
    // The control bytes are written out as \x1b and \x0a. The bar and the tags stay as they are,
    // since a terminal does nothing with them.
    const std::string shown = "n\\x1b[31m|<b>x</b>\\x0a";
    const std::string text = comparetext(c);
    EXPECT_EQ(text.find('\x1b'), std::string::npos);
    EXPECT_NE(text.find(shown + "  M "), std::string::npos) << text;
    EXPECT_NE(text.find("cannot tell: " + shown + " +25.0 %"), std::string::npos) << text;
    const auto md = testing::linesof(comparemarkdown(c));
    // The cell is equal after unescaping only if the bar in the name was escaped, as a bare one
    // would have split the cell. The backslashes must have been escaped too, or they would be lost
    // here.
    EXPECT_EQ(markdowncells(md[2])[0], shown);
    EXPECT_EQ(md[2].find("<b>"), std::string::npos) << md[2];
    // JSON has its own escapes for control characters, so a reader gets the very name back and can
    // look it up in the files.
    EXPECT_EQ(nlohmann::json::parse(comparejson(c))["nodes"][0]["node"], name);
    const auto rows = testing::csvrows(comparecsv(c));
    ASSERT_EQ(rows.size(), 3u);
    // The apostrophe in front keeps a spreadsheet from working the field out as a formula. The
    // name is therefore not exact in the CSV, unlike in the JSON.
    EXPECT_EQ(rows[2][0], "'" + formula);
    EXPECT_EQ(rows[2].size(), rows[0].size());
}

// A node renamed (of one host in both files) in every form, its old name
// from outside shown as any name is.
TEST(FleetCompareFormats, ARenamedNodeInEveryForm)
{
    const std::string was = "old\x1b[31m|<b>";
    std::vector<Line> old, now;
    for (int i = 1; i <= 11; i++) {
        Line l{"n" + std::to_string(i), "M", 40000};
        // Each node gets a host name of its own, because a rename is found by the host name. In
        // small() the made lines keep their default one, and there old1 and new1 are given as gone
        // and new, not as a rename.
        l.hostname = "h" + l.node;
        old.push_back(l);
        now.push_back(l);
    }
    Line before{was, "M", 40000}, after{"new7", "M", 40400};
    // h7 is on no other node: the loop's n7 has the host name hn7. A host name found on two nodes
    // would not tell which one was renamed.
    before.hostname = after.hostname = "h7";
    old.push_back(before);
    now.push_back(after);
    const Comparison c = comparisonof(old, testing::reportlines(now));
    const std::string shown = "old\\x1b[31m|<b>";
    const std::string text = comparetext(c);
    EXPECT_EQ(text.find('\x1b'), std::string::npos);
    // The renamed node counts as compared, 11 + 1 = 12, and no longer as gone.
    EXPECT_NE(text.find("(12 compared, 0 not compared, 1 renamed), 0 gone"), std::string::npos)
        << text;
    EXPECT_NE(text.find("\nrenamed: " + shown + " -> new7 (one host name in both"),
              std::string::npos)
        << text;
    const auto md = testing::linesof(comparemarkdown(c));
    const auto lines = testing::linesof(text);
    // Unescapes before looking, so the search does not depend on which characters of the line the
    // Markdown escapes.
    const auto at = std::find_if(md.begin(), md.end(), [](const std::string &l) {
        return unescaped(l).rfind("- renamed:", 0) == 0;
    });
    ASSERT_NE(at, md.end());
    EXPECT_EQ(at->find("<b>"), std::string::npos) << *at;
    // Without its list mark of two characters, the Markdown line must be one of the lines of the
    // text, word for word.
    EXPECT_NE(std::find(lines.begin(), lines.end(), unescaped(*at).substr(2)), lines.end()) << *at;
    const auto j = nlohmann::json::parse(comparejson(c));
    for (const auto &n : j["nodes"])
        EXPECT_EQ(n["renamed_from"], n["node"] == "new7" ? nlohmann::json(was) : nlohmann::json())
            << n;
    EXPECT_EQ(j["gone"], nlohmann::json::array());
    const auto rows = testing::csvrows(comparecsv(c));
    ASSERT_EQ(rows.size(), 13u);
    const auto renamedrow =
        std::find_if(rows.begin(), rows.end(), [](const auto &row) { return row[0] == "new7"; });
    ASSERT_NE(renamedrow, rows.end());
    EXPECT_EQ((*renamedrow)[9], "renamed from " + shown);
}

// A node whose fast runs moved 10 % but whose runs scatter far more than its
// fellows': every form says it cannot tell, why, and with what change it
// would; none says changed.
TEST(FleetCompareFormats, CannotTellInEveryForm)
{
    // The shortest runs go from 40000 to 44000, +10 %, while the medians go from 44000 to 49000,
    // about +11.4 %. The two differ so that the test can tell which one the verdict uses: it is
    // the shortest.
    Line wide{"n1", "M", 44000}, moved{"n1", "M", 49000};
    wide.runsms = {40000, 44000, 50000};
    moved.runsms = {44000, 49000, 52000};
    std::vector<Line> old{wide}, now{moved};
    // Eleven steady nodes make twelve compared ones, more than the 10 needed to show how far a
    // healthy node moves, so the reason must be n1's own scatter and not few_nodes. Their change
    // of 0 % also makes the common change 0, which leaves n1's 10 % as its distance beyond.
    for (int i = 2; i <= 12; i++) {
        old.push_back({"n" + std::to_string(i), "M", 40000});
        now.push_back({"n" + std::to_string(i), "M", 40000});
    }
    const Comparison c = comparisonof(old, testing::reportlines(now));
    ASSERT_EQ(c.nodes[0].node, "n1");
    // The threshold is taken from the comparison and not written out, so the test holds the
    // wording and lets the noise calculation change.
    const std::string threshold = fixed(c.nodes[0].thresholdpercent, 1) + " %";
    const std::string text = comparetext(c);
    EXPECT_NE(text.find("\ncannot tell: n1 +10.0 %, +10.0 % beyond its model on its shortest "
                        "runs 40000 to 44000 ms (runs 40000 to 50000 ms before, 44000 to 52000 "
                        "ms now): its runs scatter (noise "),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("so it would take a change beyond " + threshold), std::string::npos)
        << text;
    EXPECT_NE(text.find("\nchanged: none (no node's change is beyond its CPU model's threshold "
                        "from its common change)\n"),
              std::string::npos)
        << text;
    const auto j = nlohmann::json::parse(comparejson(c));
    EXPECT_EQ(j["nodes"][0]["verdict"], "cannot_tell");
    EXPECT_EQ(j["nodes"][0]["cannot_tell"], "noisy");
    EXPECT_EQ(j["nodes"][0]["old_estimate"]["ms"], 40000);
    EXPECT_EQ(j["nodes"][0]["old_estimate"]["on"], "shortest");
    // An exact comparison of doubles works because nlohmann writes enough digits to read the same
    // value back.
    EXPECT_EQ(j["nodes"][0]["median_change_percent"].get<double>(), c.nodes[0].medianchangepercent);
    EXPECT_EQ(j["cannot_tell"], nlohmann::json::array({"n1"}));
    EXPECT_EQ(j["changed"], nlohmann::json::array());
    const auto rows = testing::csvrows(comparecsv(c));
    EXPECT_EQ(rows[1][8], "cannot_tell");
    EXPECT_EQ(rows[1][9].rfind("cannot tell: n1 +10.0 %", 0), 0U) << rows[1][9];
}

// A fleet large enough to measure its noise: each model's line says its
// threshold and resolution, and a model whose nodes split is warned of, in
// every form. Model A's 24 nodes spread by 0.5 % to 3 % (its own spread);
// model B's 5 nodes take the fleet's, and 3 of them got 10 % slower.
TEST(FleetCompareFormats, ThresholdResolutionAndWarningInEveryForm)
{
    std::vector<Line> old, now;
    for (int i = 0; i < 24; i++) {
        const std::int64_t ms = 40000 + 10 * i;
        old.push_back({"a" + std::to_string(i + 1), "Model A", ms});
        const int step = i / 2;
        // Neighbours get the same change with opposite signs, from 0.5 % for the first pair (step
        // 0) to 1.6 % for the last (step 11). They balance out, so the common change stays near 0
        // while the nodes still have a spread that can be measured.
        const double change = (i % 2 == 0 ? 1 : -1) * (0.5 + 0.1 * step);
        now.push_back({"a" + std::to_string(i + 1), "Model A",
                       static_cast<std::int64_t>(static_cast<double>(ms) * (1 + change / 100))});
    }
    for (int i = 0; i < 5; i++) {
        old.push_back({"b" + std::to_string(i + 1), "Model B", 30000});
        // Three of five nodes go from 30000 to 33000, so the median of the model is +10 % and the
        // two that did not change lie 10 % below it. This is the split the warning is about.
        now.push_back({"b" + std::to_string(i + 1), "Model B", i < 3 ? 33000 : 30000});
    }
    const Comparison c = comparisonof(old, testing::reportlines(now));
    ASSERT_EQ(c.models.size(), 2u);
    const ModelChange &a = c.models[0];
    // An ASSERT, because the expected line below dereferences the resolution, which is missing
    // when there are too few nodes to measure the noise.
    ASSERT_TRUE(a.resolutionpercent);
    EXPECT_TRUE(a.ownspread);
    const std::string text = comparetext(c);
    // Built from the comparison's own figures, so it pins the words, the order and the rounding:
    // one decimal for percentages, two for the multiple and the spread.
    const std::string aline = "\ncpu model Model A: 24 nodes in both, common change " +
                              signedchange(a.commonpercent) + ", threshold " +
                              fixed(a.thresholdpercent, 1) + " % (resolution " +
                              fixed(*a.resolutionpercent, 1) + " %: " + fixed(a.multiple, 2) +
                              " x its spread " + fixed(*a.spreadpercent, 2) + " %)\n";
    EXPECT_NE(text.find(aline), std::string::npos) << aline << text;
    EXPECT_NE(text.find("x the fleet's spread"), std::string::npos) << text;
    const std::string warning =
        "warning: cpu model Model B: 2 of its 5 nodes lie more than " +
        fixed(c.models[1].thresholdpercent, 1) +
        " % below its common change +10.0 %, 3 do not: the common change may be that of nodes "
        "that changed, and the 2 the ones that did not";
    // Above the 5 % that small() gets, where the noise cannot be measured: here the resolution is
    // the larger of the two and sets the threshold.
    EXPECT_GT(c.models[1].thresholdpercent, 5.0);  // the fleet's resolution
    EXPECT_NE(text.find("\n" + warning + "\n"), std::string::npos) << text;
    EXPECT_NE(comparemarkdown(c).find("- " + display::markdowncell(warning) + "\n"),
              std::string::npos);

    const auto j = nlohmann::json::parse(comparejson(c));
    // Written as a number and not as COMPARE_VERSION, so that raising the version makes this test
    // fail and has to be done on purpose.
    EXPECT_EQ(j["compare_version"], 5);
    EXPECT_DOUBLE_EQ(j["fleet_spread_percent"].get<double>(), *c.fleetspreadpercent);
    EXPECT_DOUBLE_EQ(j["false_alarm_level"].get<double>(), 0.05);
    const auto &ja = j["cpu_models"][0];
    EXPECT_EQ(ja["common_of"], "model");
    EXPECT_EQ(ja["spread_of"], "model");
    EXPECT_DOUBLE_EQ(ja["spread_percent"].get<double>(), *a.spreadpercent);
    EXPECT_DOUBLE_EQ(ja["multiple"].get<double>(), a.multiple);
    EXPECT_DOUBLE_EQ(ja["resolution_percent"].get<double>(), *a.resolutionpercent);
    EXPECT_DOUBLE_EQ(ja["threshold_percent"].get<double>(), a.thresholdpercent);
    EXPECT_EQ(j["cpu_models"][1]["spread_of"], "fleet");
    EXPECT_EQ(j["warnings"], nlohmann::json::array({{{"cpu_model", "Model B"},
                                                     {"side", "below"},
                                                     {"beyond", 2},
                                                     {"others", 3},
                                                     {"text", warning}}}));
    EXPECT_DOUBLE_EQ(j["nodes"][0]["threshold_percent"].get<double>(), c.nodes[0].thresholdpercent);
    const auto rows = testing::csvrows(comparecsv(c));
    // Row 0 holds the titles, so row i belongs to node i - 1. This works because the nodes here
    // are all compared and no other rows follow them.
    for (std::size_t i = 1; i < rows.size(); i++)
        EXPECT_EQ(rows[i][7], fixed(c.nodes[i - 1].thresholdpercent, 2)) << rows[i][0];
}

// -0.04 rounds to zero at one decimal, and the sign must follow the rounded figure. Taken from the
// value itself it would give "-0.0 %", which reads as a small gain that is not there.
TEST(FleetCompareFormats, ASignedChangeIsNeverMinusZero)
{
    EXPECT_EQ(signedchange(15.2), "+15.2 %");
    EXPECT_EQ(signedchange(-3.04), "-3.0 %");
    EXPECT_EQ(signedchange(-0.04), "+0.0 %");
    EXPECT_EQ(signedchange(0.0), "+0.0 %");
}

}  // namespace
}  // namespace speedgauge::fleet
