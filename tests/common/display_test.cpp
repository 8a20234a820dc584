#include "common/display.hpp"

#include <gtest/gtest.h>
#include <string>

namespace {

using namespace speedgauge::display;

// Shown: a text in, and the text it is shown as.
struct Shown {
    std::string in;
    std::string out;
};

TEST(Display, ValidUtf8KeepsWellFormedTextAndReplacesEachBadByte)
{
    const std::string bad = "\xef\xbf\xbd";
    const Shown cases[] = {
        {"plain n001", "plain n001"},
        {"Intel\xc2\xae Xeon\xe2\x84\xa2 \xf0\x9f\x96\xa5",
         "Intel\xc2\xae Xeon\xe2\x84\xa2 \xf0\x9f\x96\xa5"},
        {std::string("a\0b", 3), std::string("a\0b", 3)},
        {"n\xff"
         "1",
         "n" + bad + "1"},
        {"\x80", bad},                                // a continuation byte alone
        {"\xc3", bad},                                // cut short at the end
        {"\xe2\x84", bad + bad},                      // cut short, both bytes replaced
        {"\xc0\xaf", bad + bad},                      // overlong '/'
        {"\xe0\x80\xaf", bad + bad + bad},            // overlong, three bytes
        {"\xed\xa0\x80", bad + bad + bad},            // a surrogate
        {"\xf4\x90\x80\x80", bad + bad + bad + bad},  // past U+10FFFF
        {"\xf5\x80", bad + bad},
        {"\xc3(", bad + "("},
    };
    for (const auto &c : cases)
        EXPECT_EQ(validutf8(c.in), c.out) << visible(c.in);
}

TEST(Display, VisibleShowsEveryControlAndLeavesTheRest)
{
    const Shown cases[] = {
        {"n001 \xc3\xa9t\xc3\xa9 \xe2\x84\xa2", "n001 \xc3\xa9t\xc3\xa9 \xe2\x84\xa2"},
        {"h\x1b[31mred", "h\\x1b[31mred"},
        {"a\nbuild: fake", "a\\x0abuild: fake"},
        {std::string("\0\t\x7f", 3), "\\x00\\x09\\x7f"},
        {"\xc2\x9b"
         "2J",
         "\\u009b2J"},  // CSI
        {"\xc2\x9d"
         "0;t",
         "\\u009d0;t"},  // OSC
        {"\xc2\x80\xc2\x9f\xc2\xa0", "\\u0080\\u009f\xc2\xa0"},
        // The right-to-left override, which the case is about.
        {"abc\xe2\x80\xae"  // NOLINT(misc-misleading-bidirectional)
         "fed",
         "abc\\u202efed"},
        {"\xe2\x81\xa6\xe2\x81\xa9\xe2\x80\x8f\xd8\x9c", "\\u2066\\u2069\\u200f\\u061c"},
        {"\xe2\x80\x8d", "\xe2\x80\x8d"},  // a joiner is no control
        {"n\xff"
         "1",
         "n\\xff1"},
        {"\xe2\x80", "\\xe2\\x80"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(visible(c.in), c.out) << c.out;
}

// Only what Markdown reads as markup is escaped: figures and names stay
// readable in the raw table.
TEST(Display, MarkdownCellEscapesWhatMarkdownReads)
{
    const Shown cases[] = {
        {"node 7", "node 7"},
        {"+20.0 % (a, b)", "+20.0 % (a, b)"},
        {"n-1.x, +2", "n-1.x, +2"},
        {"- x", "\\- x"},
        {"1.5 ms", "1.5 ms"},
        {"<script>", "\\<script\\>"},
        {"[l](javascript:alert(1))", "\\[l\\](javascript\\:alert(1))"},
        {"*x* _y_", "\\*x\\* \\_y\\_"},
        {"bs\\|y", "bs\\\\\\|y"},
        {"&amp;", "\\&amp;"},
        {"# h", "\\# h"},
        {"12. x", "12\\. x"},
        {"~~x~~ www.e.org", "\\~\\~x\\~\\~ www\\.e.org"},
        {"a\x1b", "a\\\\x1b"},
        {"\xc3\xa9", "\xc3\xa9"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(markdowncell(c.in), c.out) << c.in;
}

TEST(Display, XmlTextIsCharacterData)
{
    const Shown cases[] = {
        {"c]]>d", "c]]&gt;d"},
        {"<a href=\"x\" b='y'>&", "&lt;a href=&quot;x&quot; b=&apos;y&apos;&gt;&amp;"},
        {"n\x01", "n\\x01"},
        {"\xc3\xa9", "\xc3\xa9"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(xmltext(c.in), c.out) << c.in;
}

}  // namespace
