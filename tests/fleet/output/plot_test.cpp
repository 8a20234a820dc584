// The plot's script and data: outside names reach gnuplot only as quoted
// strings, and the data holds one line a node in its model's block.
#include <gtest/gtest.h>

#include <sstream>

#include "fleet/lines/rawform.hpp"
#include "fleet/output/summaryplot.hpp"
#include "reportlines.hpp"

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
        {"a\nb\rc", "'a\\x0ab\\x0dc'"},  // a newline would end the command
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
    std::istringstream in(testing::reportlines({{"n1'\nsystem 'touch /tmp/pwned'\n'",
                                                 "A' title system('id') '", 40000},
                                                {"n2", "Model B", 30000},
                                                {"n3", "A' title system('id') '", 41000}}) +
                          nolinetext("n9", 3, "no line") + "\n");
    return summarize(readentries(in, "f"));
}

TEST(FleetPlot, DataIsABlockAModelWithEachNodesPlace)
{
    // The table is n2 (B), n1, n3 (A); A has two nodes, so its block is first.
    EXPECT_EQ(plotdata(hostile()), "# 0\n1 1600\n2 1640\n\n\n# 1\n0 1200\n");
}

}  // namespace
}  // namespace speedgauge::fleet
