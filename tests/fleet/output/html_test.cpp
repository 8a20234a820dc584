// The page's parts that take text from outside: every name escaped for
// text, attribute and SVG alike, and the keys of the fragment.
#include "fleet/output/html.hpp"

#include <gtest/gtest.h>

#include <string>

namespace speedgauge::fleet::html {
namespace {

TEST(FleetPage, OutsideTextIsEscapedWhereverItStands)
{
    const std::pair<std::string, std::string> cases[] = {
        {"n1", "n1"},
        {"<img src=x onerror=alert(1)>", "&lt;img src=x onerror=alert(1)&gt;"},
        {"\"><script>", "&quot;&gt;&lt;script&gt;"},
        {"a'b&c", "a&apos;b&amp;c"},
        {"&amp;", "&amp;amp;"},
        {"a\x1b[31mb\n", "a\\x1b[31mb\\x0a"},  // controls shown as every form shows them
    };
    for (const auto &[raw, shown] : cases)
        EXPECT_EQ(escaped(raw), shown) << raw;
    // Whatever a name holds, nothing of it closes a text, an attribute or
    // an element.
    for (int c = 0; c < 256; c++) {
        const std::string out = escaped(std::string(1, static_cast<char>(c)));
        EXPECT_EQ(out.find_first_of("<>\"'"), std::string::npos) << c;
    }
}

TEST(FleetPage, ColumnKeysAreTheHeadingsInLowerCase)
{
    const std::pair<const char *, const char *> cases[] = {{"median ms", "median_ms"},
                                                           {"allowance s", "allowance_s"},
                                                           {"node", "node"},
                                                           {"fast runs ms", "fast_runs_ms"},
                                                           {"Limit (s)", "limit_s"}};
    for (const auto &[title, key] : cases)
        EXPECT_EQ(columnkey(title), key) << title;
}

// The page holds every part in the order a reader asks, and nothing that
// loads from anywhere.
TEST(FleetPage, APageIsWholeAndInItsOrder)
{
    Page p;
    p.title = "t<";
    p.head = {"head line"};
    p.warnings = {"warning line"};
    p.picture = Picture{"picture",
                        "about it",
                        "axis",
                        {{"model", "2 nodes", {{"a", 1, true}, {"b", 2, false}}, {}, std::nullopt},
                         {"lone model", "1 node", {}, {}, std::nullopt}}};
    p.columns = {{"node", false}, {"median ms", true}};
    p.rows = {{"a", "1"}, {"b", "2"}};
    p.rowverdicts = {"slow", ""};
    p.figures = {"figure line"};
    const std::string page = html::page(p);
    EXPECT_EQ(page.rfind("<!DOCTYPE html>\n", 0), 0U);
    std::size_t at = 0;
    for (const char *part :
         {"<title>t&lt;</title>", "head line", "warning line", "<svg", "<table id=\"nodes\">",
          "data-key=\"median_ms\"", "<tr class=\"slow\"><td>a</td>", "figure line", "<script>",
          "</html>\n"}) {
        const auto found = page.find(part, at);
        ASSERT_NE(found, std::string::npos) << part;
        at = found;
    }
    EXPECT_NE(page.find("default-src 'none'"), std::string::npos);
    // A group with no dot to draw has no strip.
    EXPECT_EQ(page.find("lone model"), std::string::npos);
    for (const char *never : {"src=\"http", "href=\"http", "url(", "@import"})
        EXPECT_EQ(page.find(never), std::string::npos) << never;
}

}  // namespace
}  // namespace speedgauge::fleet::html
