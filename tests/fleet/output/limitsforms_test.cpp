// The forms of the limits, each read back: JSON and CSV parsed, the LSF,
// PBS and HTCondor forms against their grammar, each figure checked by hand,
// whole and for one node.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

#include "common/display.hpp"
#include "csvrows.hpp"
#include "fleet/lines/rawform.hpp"
#include "fleet/output/limitsforms.hpp"
#include "reportlines.hpp"

namespace speedgauge::fleet {
namespace {

// CONFIG_HOSTILE is a node name that would start a line of its own in a
// configuration file.
const std::string CONFIG_HOSTILE = "c1\n$cputmult 99";

// fixture: Xeon of three nodes, a3 slow, Epyc of two, a lone model whose
// node has a hostile name, d1 failed; 5000 s on a1 (figure 810 ms).
Limits fixture()
{
    std::istringstream in(testing::reportlines({{"a1", "Xeon E5 @ 2.4GHz", 800},
                                                {"a2", "Xeon E5 @ 2.4GHz", 810},
                                                {"a3", "Xeon E5 @ 2.4GHz", 1200},
                                                {"b1", "Epyc", 600},
                                                {"b2", "Epyc", 620},
                                                {CONFIG_HOSTILE, "Lone", 1620}}) +
                          nolinetext("d1", 5, "Killed by signal 9") + "\n");
    const Summary s = summarize(readentries(in, "cal.jsonl"));
    Limits l = limitsof(s, {}, Reference{5000, 810, "node a1", s.builds.front().buildid}, false);
    l.files = {"cal.jsonl"};
    l.measured = {1798192800, 1798196400, 0, std::nullopt};  // 2026-12-25 10:00 to 11:00
    return l;
}

// The limits and factors checked by hand: 5000 s times the figure over
// 810 ms, rounded up; the factor 810 ms over the figure.
const std::map<std::string, std::pair<std::int64_t, std::string>> EXPECTED = {
    {"a1", {5000, "1.000"}}, {"a2", {5000, "1.000"}}, {"a3", {5000, "1.000"}},
    {"b1", {3704, "1.350"}}, {"b2", {3704, "1.350"}}, {CONFIG_HOSTILE, {10000, "0.500"}}};

// words splits a line at single spaces.
std::vector<std::string> words(const std::string &line)
{
    std::vector<std::string> out;
    std::istringstream in(line);
    for (std::string word; std::getline(in, word, ' ');)
        out.push_back(word);
    return out;
}

// made tells whether text is one or more characters, each of allowed or a
// letter or digit.
bool made(const std::string &text, const std::string &allowed)
{
    return !text.empty() && std::all_of(text.begin(), text.end(), [&](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) != 0 ||
               allowed.find(c) != std::string::npos;
    });
}

// factorform tells whether text is a factor as written: digits, a point and three digits.
bool factorform(const std::string &text)
{
    const auto point = text.find('.');
    return point != std::string::npos && point > 0 && text.size() == point + 4 &&
           made(text.substr(0, point), "") && made(text.substr(point + 1), "") &&
           text.find_first_not_of("0123456789.") == std::string::npos;
}

// Each form but JSON and CSV begins with comments that name the build and
// the dates the lines give; the JSON form holds them as "comments" and keys.
TEST(FleetLimitsForms, EachBeginsWithWhatWasMeasuredWhenAndByWhichBuild)
{
    const Limits l = fixture();
    const std::string build = "build: " + l.buildid.value_or("unknown");
    const std::pair<LimitsFormat, const char *> forms[] = {{LimitsFormat::text, "# "},
                                                           {LimitsFormat::markdown, "- "},
                                                           {LimitsFormat::lsf, "# "},
                                                           {LimitsFormat::pbs, "# "},
                                                           {LimitsFormat::condor, "# "}};
    for (const auto &[form, prefix] : forms) {
        const auto lines = testing::linesof(formatlimits(l, form));
        ASSERT_GT(lines.size(), 4u);
        EXPECT_EQ(lines[0].rfind(prefix, 0), 0u) << lines[0];
        EXPECT_NE(lines[1].find("median user CPU time"), std::string::npos) << lines[1];
        // Markdown escapes the colons.
        for (const char *hour : {"2026-12-25 10", "2026-12-25 11"})
            EXPECT_NE(lines[2].find(hour), std::string::npos) << lines[2];
        EXPECT_NE(lines[2].find("when"), std::string::npos) << lines[2];
        EXPECT_NE(lines[3].find(l.buildid.value_or("unknown")), std::string::npos) << lines[3];
    }
    const auto j = nlohmann::json::parse(formatlimits(l, LimitsFormat::json));
    EXPECT_EQ(j["comments"][3], build);
    EXPECT_EQ(j["measured_first"], "2026-12-25T10:00:00Z");
    EXPECT_EQ(j["measured_last"], "2026-12-25T11:00:00Z");
    EXPECT_EQ(j["undated_nodes"], 0);
}

TEST(FleetLimitsForms, JsonAndCsvReadBack)
{
    const Limits l = fixture();
    const auto j = nlohmann::json::parse(formatlimits(l, LimitsFormat::json));
    EXPECT_EQ(j["limits_version"], LIMITS_VERSION);
    EXPECT_EQ(j["base"], "reference");
    EXPECT_EQ(j["reference"]["ms"], 810);
    ASSERT_EQ(j["nodes"].size(), EXPECTED.size());
    for (const auto &n : j["nodes"]) {
        const auto &[seconds, factor] = EXPECTED.at(n["node"].get<std::string>());
        EXPECT_EQ(n["limit_seconds"], seconds) << n;
    }
    const auto a3 = std::find_if(j["nodes"].begin(), j["nodes"].end(),
                                 [](const auto &n) { return n["node"] == "a3"; });
    EXPECT_EQ((*a3)["slow"], true);
    EXPECT_EQ((*a3)["own_limit_seconds"], 7408);  // 5000 * 1200 / 810 = 7407.4
    EXPECT_EQ(j["no_limit"],
              nlohmann::json::parse(R"([{"node":"d1","reason":)"
                                    R"("no line from task 5: Killed by signal 9"}])"));

    // A plain CSV: the header, then a row a node, read as it stands.
    const auto rows = testing::csvrows(formatlimits(l, LimitsFormat::csv));
    ASSERT_EQ(rows.size(), 1 + EXPECTED.size() + 1);
    const auto &head = rows[0];
    const auto column = [&head](const char *name) {
        return static_cast<std::size_t>(std::find(head.begin(), head.end(), name) - head.begin());
    };
    // CSV shows a name's control characters as escapes, as every form does.
    std::map<std::string, std::pair<std::int64_t, std::string>> shown;
    for (const auto &[node, expected] : EXPECTED)
        shown[display::visible(node)] = expected;
    for (std::size_t i = 1; i <= EXPECTED.size(); i++) {
        const auto &[seconds, factor] = shown.at(rows[i][column("node")]);
        EXPECT_EQ(rows[i][column("limit_seconds")], std::to_string(seconds));
        EXPECT_EQ(rows[i][column("factor")], factor);
    }
    EXPECT_EQ(rows.back()[column("node")], "d1");
    EXPECT_EQ(rows.back()[column("limit_seconds")], "");
    EXPECT_EQ(rows.back()[column("rests_on")], "none");
    for (const auto &row : rows)
        EXPECT_EQ(row.size(), head.size()) << row[0];
}

// Outside the comments, the scheduler forms hold only their grammar's lines,
// and a node whose name is no host name is left out, never written raw.
// LSF's form never holds a whole section, which a cluster has already: the
// host model rows, and the lines of its parameters.
TEST(FleetLimitsForms, TheSchedulersFormsFollowTheirGrammar)
{
    const Limits l = fixture();
    {
        std::map<std::string, std::string> factors, hosts, gives, params;
        int step = 0;
        for (const auto &line : testing::linesof(formatlimits(l, LimitsFormat::lsf))) {
            const auto w = words(line);
            if (line.rfind("# ", 0) == 0 && w.size() > 1 && w[1].size() == 2 && w[1][1] == '.')
                step = w[1][0] - '0';
            // The commented rows of steps 2 and 4: a host and its model, and
            // what LSF then gives it.
            std::istringstream row(line);
            std::vector<std::string> cells;
            for (std::string cell; row >> cell;)
                cells.push_back(cell);
            if (line.rfind("#   ", 0) == 0 && step == 2 && cells.size() == 3 &&
                cells[1] != "HOSTNAME")
                hosts[cells[1]] = cells[2];
            if (line.rfind("#   ", 0) == 0 && step == 4 && cells.size() == 8 && cells[1] != "host")
                gives[cells[1]] = cells[4];
            if (line.empty() || line[0] == '#')
                continue;
            if (w.size() == 3 && made(w[0], "_") && w[0].size() <= 39 && factorform(w[1]) &&
                w[2] == "()")
                factors[w[0]] = w[1];
            else if (w.size() == 3 && w[1] == "=" &&
                     (w[0] == "DEFAULT_HOST_SPEC" || w[0] == "CPULIMIT"))
                params[w[0]] = w[2];
            else
                ADD_FAILURE() << "not in the grammar: " << line;
        }
        EXPECT_EQ(factors, (std::map<std::string, std::string>{
                               {"Xeon_E5_2_4GHz", "1.000"}, {"Epyc", "1.350"}, {"Lone", "0.500"}}));
        EXPECT_EQ(hosts, (std::map<std::string, std::string>{{"a1", "Xeon_E5_2_4GHz"},
                                                             {"a2", "Xeon_E5_2_4GHz"},
                                                             {"a3", "Xeon_E5_2_4GHz"},
                                                             {"b1", "Epyc"},
                                                             {"b2", "Epyc"}}));
        // 5000 s is 84 minutes rounded up: 5040 s on factor 1, 5040 / 1.35
        // = 3733.3 on Epyc.
        EXPECT_EQ(params,
                  (std::map<std::string, std::string>{{"DEFAULT_HOST_SPEC", "Xeon_E5_2_4GHz"},
                                                      {"CPULIMIT", "84/Xeon_E5_2_4GHz"}}));
        EXPECT_EQ(
            gives,
            (std::map<std::string, std::string>{
                {"a1", "5040"}, {"a2", "5040"}, {"a3", "5040"}, {"b1", "3734"}, {"b2", "3734"}}));
    }
    for (const LimitsFormat form : {LimitsFormat::pbs, LimitsFormat::condor}) {
        const bool pbs = form == LimitsFormat::pbs;
        const std::string text = formatlimits(l, form);
        std::map<std::string, std::vector<std::string>> blocks;
        std::string node;
        for (const auto &line : testing::linesof(text)) {
            const std::string head = "# node ";
            if (line.rfind(head, 0) == 0)
                node = line.substr(head.size(), line.find(": ") - head.size());
            else if (!line.empty() && line[0] != '#')
                blocks[node].push_back(line);
        }
        ASSERT_EQ(blocks.size(), EXPECTED.size() - 1) << "the hostile name left out";
        for (const auto &[name, block] : blocks) {
            const auto &[seconds, factor] = EXPECTED.at(name);
            const std::vector<std::string> expected =
                pbs ? std::vector<std::string>{"$cputmult " + factor, "$wallmult " + factor}
                    : std::vector<std::string>{std::string(CONDOR_LIMIT) + " = " +
                                                   std::to_string(seconds),
                                               std::string(CONDOR_FACTOR) + " = " + factor,
                                               std::string("STARTD_ATTRS = $(STARTD_ATTRS) ") +
                                                   CONDOR_LIMIT + " " + CONDOR_FACTOR};
            EXPECT_EQ(block, expected) << name;
            // One node's form is its block alone, for a file of that node.
            const auto &limit =
                *std::find_if(l.nodes.begin(), l.nodes.end(),
                              [&node = name](const NodeLimit &n) { return n.node == node; });
            std::vector<std::string> alone;
            for (const auto &line : testing::linesof(formatnode(l, form, limit)))
                if (!line.empty() && line[0] != '#')
                    alone.push_back(line);
            EXPECT_EQ(alone, expected) << name;
        }
        // The job's side: stated on the reference for the MoM; for HTCondor
        // the machine's attribute as the job's ClassAd sees it.
        for (const char *part :
             pbs ? std::vector<const char *>{"-l cput=5000", "kill -HUP"}
                 : std::vector<const char *>{"job_machine_attrs = SpeedgaugeLimitSeconds",
                                             "RemoteUserCpu > MachineAttrSpeedgaugeLimitSeconds0",
                                             "$$(SpeedgaugeLimitSeconds)", "condor_reconfig"})
            EXPECT_NE(text.find(part), std::string::npos) << part;
    }
    // Grid Engine's: a qconf line a host, each its own limit, in the queue
    // asked for, and the queue's configuration line of them all.
    {
        const std::string text = formatlimits(l, LimitsFormat::sge, "solvers.q");
        std::map<std::string, std::string> lines;
        for (const auto &line : testing::linesof(text)) {
            if (line.empty() || line[0] == '#')
                continue;
            const auto w = words(line);
            ASSERT_EQ(w.size(), 6u) << line;
            EXPECT_EQ(std::vector<std::string>(w.begin(), w.begin() + 4),
                      (std::vector<std::string>{"qconf", "-mattr", "queue", "h_cpu"}));
            const auto at = w[5].find('@');
            ASSERT_NE(at, std::string::npos) << line;
            EXPECT_EQ(w[5].substr(0, at), "solvers.q");
            lines[w[5].substr(at + 1)] = w[4];
        }
        std::string configuration = "#   h_cpu INFINITY";
        for (const auto &n : l.nodes)
            if (n.node != CONFIG_HOSTILE) {
                EXPECT_EQ(lines[n.node], std::to_string(EXPECTED.at(n.node).first)) << n.node;
                configuration += ",[" + n.node + "=" + std::to_string(n.seconds) + "]";
            }
        EXPECT_EQ(lines.size(), EXPECTED.size() - 1) << "the hostile name left out";
        EXPECT_NE(text.find(configuration + "\n"), std::string::npos) << configuration;
        const auto &a1 = *std::find_if(l.nodes.begin(), l.nodes.end(),
                                       [](const NodeLimit &n) { return n.node == "a1"; });
        std::vector<std::string> one;
        for (const auto &line : testing::linesof(formatnode(l, LimitsFormat::sge, a1, "q")))
            if (!line.empty() && line[0] != '#')
                one.push_back(line);
        EXPECT_EQ(one, std::vector<std::string>{"qconf -mattr queue h_cpu 5000 q@a1"});
        // A queue's name from the command line is no command of its own.
        const std::string hostile = formatlimits(l, LimitsFormat::sge, "q; rm -rf /");
        EXPECT_EQ(hostile.find("\nqconf"), std::string::npos) << hostile;
    }
    // LSF's form of one node: its model's row alone.
    const auto &b1 = *std::find_if(l.nodes.begin(), l.nodes.end(),
                                   [](const NodeLimit &n) { return n.node == "b1"; });
    std::vector<std::string> rows;
    for (const auto &line : testing::linesof(formatnode(l, LimitsFormat::lsf, b1)))
        if (!line.empty() && line[0] != '#')
            rows.push_back(line);
    EXPECT_EQ(rows, std::vector<std::string>{"Epyc 1.350 ()"});
}

TEST(FleetLimitsForms, ModelNamesForLsf)
{
    const std::pair<std::string, std::string> cases[] = {
        {"Intel(R) Xeon(R) CPU E5-2680 v4 @ 2.40GHz", "Intel_R_Xeon_R_CPU_E5_2680_v4_2_40GHz"},
        {"  --  ", "model"},
        {"node a\n1", "node_a_1"},
        {std::string(50, 'x'), std::string(39, 'x')},
    };
    for (const auto &[group, name] : cases)
        EXPECT_EQ(lsfmodelname(group), name) << group;
}

}  // namespace
}  // namespace speedgauge::fleet
