/*
 * Turns times, changes, failures and names into the strings the output forms print. The functions
 * keep no state between calls, so they can be called in any order. Two of them, measuredtext and
 * measuredspan, start from the same span, so the words and the machine-readable times agree on the
 * first and last moment.
 */
#include "fleet/output/forms.hpp"

#include <algorithm>

#include "common/display.hpp"
#include "common/numbers.hpp"
#include "common/utctime.hpp"

namespace speedgauge::fleet {

// Works in two passes: the first finds each column's width in bytes from the title and every cell,
// the second pads to it. A row may have fewer cells than there are columns but not more, since
// width and columns are indexed by the cell's place.
std::string texttable(const std::vector<Column> &columns,
                      const std::vector<std::vector<std::string>> &cells)
{
    std::vector<std::size_t> width;
    std::vector<std::string> titles;
    width.reserve(columns.size());
    titles.reserve(columns.size());
    for (const Column &c : columns) {
        width.push_back(c.title.size());
        titles.push_back(c.title);
    }
    for (const auto &row : cells)
        for (std::size_t i = 0; i < row.size(); i++)
            width[i] = std::max(width[i], row[i].size());
    auto line = [&](const std::vector<std::string> &row) {
        std::string out;
        for (std::size_t i = 0; i < row.size(); i++) {
            const std::string pad(width[i] - row[i].size(), ' ');
            const bool last = i + 1 == row.size();
            // A left-aligned last cell gets no padding, so such a line ends without trailing
            // spaces; a right-aligned one still needs its padding in front.
            out += columns[i].right ? pad + row[i] : row[i] + (last ? "" : pad);
            out += last ? "\n" : "  ";
        }
        return out;
    };
    std::string out = line(titles);
    for (const auto &row : cells)
        out += line(row);
    return out;
}

// The steps depend on their order: the ' must go in before the quoting, so that it lands inside
// the quotes. The raw text =1,2 becomes '=1,2 and then "'=1,2".
std::string csvfield(const std::string &raw)
{
    std::string text = display::visible(raw);
    // A spreadsheet would take a leading = + - @ for a formula.
    if (!text.empty() && std::string("=+-@").find(text[0]) != std::string::npos)
        text = "'" + text;
    if (text.find_first_of(",\"\r\n") == std::string::npos)
        return text;
    std::string out = "\"";
    for (char ch : text)
        out += ch == '"' ? std::string("\"\"") : std::string(1, ch);
    return out + "\"";
}

std::string joined(const std::vector<std::string> &items, const char *separator)
{
    std::string out;
    for (const auto &item : items)
        out += (out.empty() ? "" : separator) + item;
    return out;
}

std::string failedtext(const Failed &f)
{
    return (f.node.empty() ? "" : f.node + " ") + "at " + describe(f.source) + ": " + f.reason;
}

std::string signedchange(double percent)
{
    // The sign is read from the rounded digits, not from the number: -0.04 is below zero but
    // rounds to "-0.0", which becomes "0.0" and then "+0.0 %".
    std::string digits = fixed(percent, 1);
    if (digits == "-0.0")
        digits = "0.0";
    return (digits[0] == '-' ? "" : "+") + digits + " %";
}

bool asciialnum(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// An underscore is added only after a letter or digit, so leading characters of other kinds vanish
// and a run gives one. Text without an ASCII letter or digit gives an empty string.
std::string wordsof(std::string_view text)
{
    std::string words;
    for (const char c : text) {
        if (asciialnum(c))
            words += c;
        else if (!words.empty() && words.back() != '_')
            words += '_';
    }
    // The text "CPU (MHz)" has become CPU_MHz_ here, and loses the last underscore.
    while (!words.empty() && words.back() == '_')
        words.pop_back();
    return words;
}

namespace {

// span is the first and last time, the file's counted as one for the lines
// that carry none.
std::pair<std::optional<std::int64_t>, std::optional<std::int64_t>> span(const Measured &m)
{
    // The file's time can only widen the span: with lines from 100 to 200, a file time of 250
    // gives 100 to 250, and one of 150 changes nothing. The callers read last whenever first is
    // set, so m.first and m.last must be set together.
    auto first = m.first, last = m.last;
    if (m.undated > 0 && m.filetime) {
        first = first ? std::min(*first, *m.filetime) : *m.filetime;
        last = last ? std::max(*last, *m.filetime) : *m.filetime;
    }
    return {first, last};
}

}  // namespace

std::string measuredtext(const Measured &m)
{
    const auto [first, last] = span(m);
    std::string text = "unknown";
    if (first)
        text = minuteutc(*first);
    // The printed minutes are compared, not the seconds, so two times within one minute show as a
    // single time.
    if (first && minuteutc(*first) != minuteutc(*last))
        text += " to " + minuteutc(*last);
    if (m.undated == 0)
        return text;
    // This asks m.first and not the local first, which span may have filled from the file's time.
    const bool all = !m.first;
    if (m.filetime)
        return text + (all ? " (the time the file was last written: its lines carry no time)"
                           : " (" + counted(static_cast<std::int64_t>(m.undated), "node", "nodes") +
                                 " with no time in its line: the time the file was last written)");
    return text + (all ? " (the lines carry no time, and were read from standard input)"
                       : " (" + counted(static_cast<std::int64_t>(m.undated), "node", "nodes") +
                             " with no time in its line, read from standard input)");
}

std::pair<std::optional<std::string>, std::optional<std::string>> measuredspan(const Measured &m)
{
    const auto [first, last] = span(m);
    if (!first)
        return {std::nullopt, std::nullopt};
    return {isoutc(*first), isoutc(*last)};
}

}  // namespace speedgauge::fleet
