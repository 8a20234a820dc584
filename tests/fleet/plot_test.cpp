// The plot's script and data: outside names reach gnuplot only as quoted
// strings, and the data holds one line a node in its model's block.
#include <gtest/gtest.h>

#include <sstream>

#include "fleet/plot.hpp"
#include "lines.hpp"

namespace speedgauge::fleet {
namespace {

TEST(FleetPlot, QuotedForGnuplot)
{
    struct Case {
        const char *text;
        const char *quoted;
    };
    const Case cases[] = {
        {"n1", "'n1'"},
        {"it's", "'it''s'"},
        {"''", "''''''"},
        {"`touch x`", "'`touch x`'"},  // gnuplot runs no command in single quotes
        {"@macro \"x\" \\n", "'@macro \"x\" \\n'"},
        {"a\nb\rc", "'a?b?c'"},  // a newline would end the command
    };
    for (const auto &c : cases)
        EXPECT_EQ(gnuplotquote(c.text), c.quoted) << c.text;
}

TEST(FleetPlot, KindByExtension)
{
    EXPECT_EQ(plotkind("a.svg"), PlotKind::svg);
    EXPECT_EQ(plotkind("dir.png/A.SVG"), PlotKind::svg);
    EXPECT_EQ(plotkind("b.Png"), PlotKind::png);
    EXPECT_EQ(plotkind("svg"), std::nullopt);
    EXPECT_EQ(plotkind("c.pdf"), std::nullopt);
}

Summary hostile()
{
    std::istringstream in(testing::reportlines(
        {{"n1'\nsystem 'touch /tmp/pwned'\n'", "A' title system('id') '", 40000},
         {"n2", "Model B", 30000},
         {"n3", "A' title system('id') '", 41000}}));
    return summarize(readlines(in, "f"), {{"n9", "task 3", "no line"}});
}

TEST(FleetPlot, DataIsABlockAModelWithEachNodesPlace)
{
    // The table is n2 (B), n1, n3 (A); A has two nodes, so its block is first.
    EXPECT_EQ(plotdata(hostile()), "# 0\n1 1600\n2 1640\n\n\n# 1\n0 1200\n");
}

TEST(FleetPlot, EveryOutsideStringInTheScriptIsQuoted)
{
    const std::string script = plotscript(hostile(), PlotKind::svg, "/tmp/d'ir/bars.dat");
    // Each line is a whole command: the names' newlines are gone.
    std::istringstream lines(script);
    std::string line;
    int plots = 0;
    while (std::getline(lines, line))
        plots += line.rfind("plot ", 0) == 0;
    EXPECT_EQ(plots, 1);
    EXPECT_NE(script.find("('n2' 0, 'n1''?system ''touch /tmp/pwned''?''' 1, 'n3' 2, 'n9' 3)"),
              std::string::npos)
        << script;
    EXPECT_NE(script.find("'/tmp/d''ir/bars.dat' index 0"), std::string::npos) << script;
    EXPECT_NE(script.find("title 'A'' title system(''id'') '''"), std::string::npos) << script;
    EXPECT_NE(script.find("noenhanced"), std::string::npos);
}

}  // namespace
}  // namespace speedgauge::fleet
