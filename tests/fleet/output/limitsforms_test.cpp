// The forms of the limits, each read back: JSON and CSV parsed, the LSF,
// PBS and HTCondor forms against their grammar, each figure checked by hand.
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
    l.date = "2026-12-25 10:00 UTC";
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

// Each form but JSON begins with comments that name the build and the date;
// the JSON form holds them as "comments".
TEST(FleetLimitsForms, EachBeginsWithWhatWasMeasuredWhenAndByWhichBuild)
{
    const Limits l = fixture();
    const std::string build = "build: " + l.buildid.value_or("unknown");
    const std::pair<LimitsFormat, const char *> forms[] = {
        {LimitsFormat::text, "# "}, {LimitsFormat::csv, "# "}, {LimitsFormat::markdown, "- "},
        {LimitsFormat::lsf, "# "},  {LimitsFormat::pbs, "# "}, {LimitsFormat::condor, "# "}};
    for (const auto &[form, prefix] : forms) {
        const auto lines = testing::linesof(formatlimits(l, form));
        ASSERT_GT(lines.size(), 4u);
        EXPECT_EQ(lines[0].rfind(prefix, 0), 0u) << lines[0];
        EXPECT_NE(lines[1].find("median user CPU time"), std::string::npos) << lines[1];
        EXPECT_NE(lines[2].find("2026"), std::string::npos) << lines[2];
        EXPECT_NE(lines[3].find(l.buildid.value_or("unknown")), std::string::npos) << lines[3];
    }
    const auto j = nlohmann::json::parse(formatlimits(l, LimitsFormat::json));
    EXPECT_EQ(j["comments"][3], build);
    EXPECT_EQ(j["date"], "2026-12-25 10:00 UTC");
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

    std::string body;
    for (const auto &line : testing::linesof(formatlimits(l, LimitsFormat::csv)))
        if (line.rfind("# ", 0) != 0)
            body += line + "\n";
    const auto rows = testing::csvrows(body);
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
}

// Outside the comments, the scheduler forms hold only their grammar's lines,
// and a node whose name is no host name is left out, never written raw.
TEST(FleetLimitsForms, TheSchedulersFormsFollowTheirGrammar)
{
    const Limits l = fixture();
    {
        const auto lines = testing::linesof(formatlimits(l, LimitsFormat::lsf));
        std::map<std::string, std::string> factors;
        std::map<std::string, std::string> hosts;
        std::string section;
        for (const auto &line : lines) {
            if (line.empty() || line[0] == '#')
                continue;
            if (line == "Begin HostModel" || line == "Begin Host" || line == "End HostModel" ||
                line == "End Host") {
                section = line.rfind("Begin ", 0) == 0 ? line.substr(6) : "";
                continue;
            }
            if (line == "MODELNAME CPUFACTOR ARCHITECTURE" || line == "HOSTNAME model")
                continue;
            const auto w = words(line);
            if (section == "HostModel" && w.size() == 3 && made(w[0], "_") && w[0].size() <= 39 &&
                factorform(w[1]) && w[2] == "()")
                factors[w[0]] = w[1];
            else if (section == "Host" && w.size() == 2 && made(w[0], "._-") && made(w[1], "_"))
                hosts[w[0]] = w[1];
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
    }
    for (const LimitsFormat form : {LimitsFormat::pbs, LimitsFormat::condor}) {
        const bool pbs = form == LimitsFormat::pbs;
        std::map<std::string, std::vector<std::string>> blocks;
        std::string node;
        for (const auto &line : testing::linesof(formatlimits(l, form))) {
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
        }
    }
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
