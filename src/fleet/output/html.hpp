// The page form of the summary, the comparison and the limits: one HTML5
// file that loads nothing from anywhere (its style, its script and its
// picture are inside it), complete without script, in the text form's
// order; with script, a click on a column's head sorts by it (again to
// reverse), a field filters the rows by node or CPU model, and the URL's
// fragment (#sort=COLUMN, #sort=-COLUMN, #filter=TEXT, joined by &) keeps
// the choice. Every text from outside reaches the page through escaped,
// its control characters shown as in the other forms.
#ifndef SPEEDGAUGE_FLEET_OUTPUT_HTML_HPP
#define SPEEDGAUGE_FLEET_OUTPUT_HTML_HPP

#include <optional>
#include <string>
#include <vector>

#include "fleet/output/forms.hpp"

namespace speedgauge::fleet::html {

// escaped is text made safe for HTML text, a quoted attribute's value and
// SVG text inside HTML alike: display::xmltext, its control characters
// shown visible, then & < > " ' as references.
std::string escaped(const std::string &raw);

// columnkey is a column's key in the fragment: its heading's words
// (wordsof) in lower case, "median ms" median_ms. The table's columns are
// the text form's (forms.hpp); its right-aligned ones sort as numbers, by
// the first number in each cell, a cell without one last.
std::string columnkey(const std::string &title);

// A picture: strips of dots, one strip a group (a CPU model), each dot a
// node at its value on one axis shared by every strip, with the group's
// marks (its median, its threshold) as lines and its band, if any, shaded.
// Named dots carry their node's name as text beside them; every dot names
// its node in its tooltip.
struct Dot {
    std::string node;
    double value;
    bool named;
};
struct Mark {
    double value;
    std::string label;
    bool dashed;
};
struct Strip {
    std::string name;
    std::string note;  // under the name: "24 nodes"
    std::vector<Dot> dots;
    std::vector<Mark> marks;
    std::optional<std::pair<double, double>> band;
};
struct Picture {
    std::string title;
    std::string description;  // the text alternative
    std::string axis;         // what the axis shows, with its unit
    std::vector<Strip> strips;
};

// A page, in the order a reader asks: what was measured (head), what went
// wrong (warnings), the picture, the table of nodes, then the figures of the
// text form's closing lines. Every string is raw text, escaped here.
struct Page {
    std::string title;
    std::vector<std::string> head;
    std::vector<std::string> warnings;
    std::optional<Picture> picture;
    std::vector<Column> columns;
    std::vector<std::vector<std::string>> rows;
    std::vector<std::string> rowverdicts;  // one a row: its class, "" for none
    std::vector<std::string> figures;
};

std::string page(const Page &p);

// MAX_STRIPS: a picture draws at most this many groups, the largest first;
// the text alternative names how many it left out.
constexpr std::size_t MAX_STRIPS = 24;
// MAX_NAMED: a strip names at most this many of its dots, those asked for
// farthest from 0 first.
constexpr std::size_t MAX_NAMED = 8;

}  // namespace speedgauge::fleet::html

#endif
