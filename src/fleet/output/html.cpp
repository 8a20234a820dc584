/*
 * Builds one HTML page, with its style, script and SVG picture inside it, from a Page. The page
 * function writes the sections in reading order and leaves out warnings, picture and figures when
 * there are none. For the picture, the groups to draw are chosen first, one axis is then fitted to
 * them, and each strip is drawn against that axis. Text from the Page enters the markup through
 * escaped, or through columnkey for the column keys. The script's hash stands in the page's
 * policy, so script and hash must change together.
 */
#include "fleet/output/html.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "common/display.hpp"
#include "common/numbers.hpp"
#include "fleet/output/pagescript.hpp"

namespace speedgauge::fleet::html {

namespace {

// The picture's geometry, in SVG units: a strip a group, its name on the
// left, the axis's ticks under the last strip.
constexpr double WIDTH = 960;
constexpr double LEFT = 250;   // where the plot begins
constexpr double RIGHT = 940;  // and ends
constexpr double TOP = 34;     // below the title
// The label offsets in ROWS, up to 72, are measured from a strip's top and must stay within this
// height.
constexpr double STRIP = 74;   // a strip's height
constexpr double DOT = 3.2;
constexpr double AXIS = 36;              // the tick labels and the axis's name
constexpr int TICKS = 6;                 // about as many ticks
constexpr int JITTER = 21;               // the rows a strip spreads its dots over
constexpr std::size_t NAME_LENGTH = 36;  // of a strip's name, beside it

// The class names and ids must match those written by page, list and table; a row's verdict is
// used directly as its class, which gives the row its colour. When printed, the filter disappears
// and hidden rows are shown again, so paper holds the whole table.
const char *const STYLE = R"css(
body{font:15px/1.45 system-ui,sans-serif;margin:1.5em auto;max-width:96em;padding:0 1em;color:#1b1b1b;background:#fff}
h1{font-size:1.5em;margin:.2em 0}h2{font-size:1.15em;margin:1.4em 0 .4em}
ul.head{list-style:none;padding:0;margin:.3em 0}ul.head li{margin:.1em 0}
section.warnings{border-left:.35em solid #b3261e;background:#fdf1f0;padding:.2em 1em .6em}
section.warnings h2{color:#8c1d18}
table{border-collapse:collapse;font-variant-numeric:tabular-nums}
th,td{padding:.2em .6em;border-bottom:1px solid #ddd;text-align:left;vertical-align:top;white-space:nowrap}
#table{overflow-x:auto}
th.number,td.number{text-align:right}
thead th{position:sticky;top:0;background:#f3f3f3}
th button{font:inherit;font-weight:bold;background:none;border:0;padding:0;cursor:pointer;color:inherit}
th[aria-sort=ascending] button::after{content:" \25B2"}th[aria-sort=descending] button::after{content:" \25BC"}
tr.slow td,tr.changed td,tr.failed td{background:#fdecea}
tr.disagree td,tr.other td,tr.cannot td{background:#fff6d6}
#controls{margin:.4em 0}#controls input{font:inherit;width:18em}
figure{margin:1em 0}figure svg{max-width:100%;height:auto}figcaption{color:#444;font-size:.9em}
.mono{font-family:ui-monospace,monospace;word-break:break-all}
@media print{#controls{display:none}tr[hidden]{display:table-row}thead th{position:static}
body{max-width:none;font-size:10px}#table{overflow:visible}th,td{white-space:normal;padding:.1em .3em}}
)css";

// The decimals follow the step, so that neighbouring ticks read differently: a step of 20 gives
// none, 0.5 gives one and 0.05 gives two.
std::string number(double v, double step)
{
    const int decimals = step >= 1 ? 0 : step >= 0.1 ? 1 : 2;
    return speedgauge::fixed(v, decimals);
}

// Axis is the shared scale: a domain a little wider than every value, and
// ticks at a round step.
struct Axis {
    double low;
    double high;
    double step;
    // Maps a value linearly onto the plot, so high must be greater than low. On an axis from -20
    // to 20, the value 10 lies at 250 + 30 / 40 * 690 = 767.5.
    double x(double v) const { return LEFT + (v - low) / (high - low) * (RIGHT - LEFT); }
};

// Fits the scale to dots, marks and bands alike, so that a threshold or mark beyond the outermost
// dot still falls inside the plot. Values that are not finite do not count.
Axis axisof(const std::vector<const Strip *> &strips)
{
    double low = INFINITY, high = -INFINITY;
    const auto take = [&](double v) {
        if (std::isfinite(v)) {
            low = std::min(low, v);
            high = std::max(high, v);
        }
    };
    for (const Strip *s : strips) {
        for (const Dot &d : s->dots)
            take(d.value);
        for (const Mark &m : s->marks)
            take(m.value);
        if (s->band) {
            take(s->band->first);
            take(s->band->second);
        }
    }
    // Low is still infinite when no finite value was found; the axis then runs over a plain 0 to 1
    // before the room is added.
    if (!std::isfinite(low)) {
        low = 0;
        high = 1;
    }
    // Equal values would leave a range of zero, which would break both the logarithm below and the
    // division in Axis::x.
    if (high - low < 1e-9) {
        low -= 1;
        high += 1;
    }
    // A little room either side, so that no dot sits on the frame.
    const double room = (high - low) * 0.04;
    low -= room;
    high += room;
    // The step is the first of 1, 2, 5 or 10 times a power of ten that reaches a sixth of the
    // range. Values from -8 to 12 become -8.8 to 12.8 with the room, so raw is 3.6, magnitude 1
    // and the step 5.
    const double raw = (high - low) / TICKS;
    const double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
    double step = magnitude;
    for (const double f : {1.0, 2.0, 5.0, 10.0})
        if (f * magnitude >= raw) {
            step = f * magnitude;
            break;
        }
    // Both ends move outwards to whole steps, so ticks fall on round numbers and on the ends of
    // the axis. In the example above, -8.8 to 12.8 becomes -10 to 15.
    return {std::floor(low / step) * step, std::ceil(high / step) * step, step};
}

std::string at(double v)
{
    return speedgauge::fixed(v, 1);
}

// Draws one group as an SVG group element whose upper edge is at top. SVG paints later elements
// over earlier ones, so the order matters: band, marks, dots, and the names last.
std::string stripsvg(const Strip &s, const Axis &axis, double top)
{
    const double middle = top + STRIP / 2;
    // A long name is cut to fit beside the plot; its tooltip holds it whole.
    std::string name = s.name;
    if (name.size() > NAME_LENGTH)
        name = name.substr(0, NAME_LENGTH - 3) + "...";
    std::string out = "<g class=\"strip\"><text x=\"" + at(LEFT - 10) + "\" y=\"" + at(middle - 2) +
                      "\" text-anchor=\"end\" font-size=\"12\"><title>" + escaped(s.name) +
                      "</title>" + escaped(name) + "</text><text x=\"" + at(LEFT - 10) + "\" y=\"" +
                      at(middle + 12) + "\" text-anchor=\"end\" font-size=\"11\" fill=\"#555\">" +
                      escaped(s.note) + "</text>";
    out += "<line x1=\"" + at(LEFT) + "\" x2=\"" + at(RIGHT) + "\" y1=\"" + at(top + STRIP) +
           "\" y2=\"" + at(top + STRIP) + "\" stroke=\"#ddd\"/>";
    if (s.band) {
        // The band's two ends may come in either order; the smaller x and the absolute difference
        // keep the rectangle's width from being negative.
        const double a = axis.x(s.band->first), b = axis.x(s.band->second);
        out += "<rect x=\"" + at(std::min(a, b)) + "\" y=\"" + at(top + 4) + "\" width=\"" +
               at(std::fabs(b - a)) + "\" height=\"" + at(STRIP - 8) +
               "\" fill=\"#e6eef8\"><title>within the threshold</title></rect>";
    }
    for (const Mark &m : s.marks) {
        const double x = axis.x(m.value);
        // The dashed case closes the stroke attribute and opens stroke-dasharray inside one
        // string; the quote that follows closes whichever attribute is open.
        out += "<line x1=\"" + at(x) + "\" x2=\"" + at(x) + "\" y1=\"" + at(top + 4) + "\" y2=\"" +
               at(top + STRIP - 4) + "\" stroke=\"" +
               (m.dashed ? "#b3261e\" stroke-dasharray=\"4 3" : "#555") + "\"><title>" +
               escaped(m.label) + "</title></line>";
    }
    // Each dot at its value, spread over rows by its place so that equal
    // values stay apart; every one named in its tooltip.
    std::vector<const Dot *> named;
    // A strip of few dots names them all.
    const bool all = s.dots.size() <= MAX_NAMED;
    for (std::size_t i = 0; i < s.dots.size(); i++) {
        const Dot &d = s.dots[i];
        const auto row = static_cast<int>((i * 7) % JITTER) - JITTER / 2;
        const double y = middle + static_cast<double>(row) * 1.2;
        out += "<circle cx=\"" + at(axis.x(d.value)) + "\" cy=\"" + at(y) + "\" r=\"" + at(DOT) +
               "\" fill=\"" + (d.named ? "#b3261e" : "#2f5d8a") +
               "\" fill-opacity=\"0.7\"><title>" + escaped(d.node) + "</title></circle>";
        // A flagged dot is a candidate for a label however many dots there are. The pointers refer
        // into s.dots, which stays unchanged while they are used.
        if (d.named || all)
            named.push_back(&d);
    }
    // The values farthest from zero come first, so the cut below keeps their labels: 3, -9 and 5
    // are taken as -9, 5, 3. A dot that loses its label is still drawn and keeps its tooltip.
    std::stable_sort(named.begin(), named.end(), [](const Dot *a, const Dot *b) {
        return std::fabs(a->value) > std::fabs(b->value);
    });
    if (named.size() > MAX_NAMED)
        named.resize(MAX_NAMED);
    // The names in four rows, two above the dots and two below, each beside
    // its dot, on the side away from the frame.
    constexpr double ROWS[] = {11, 62, 21, 72};
    // The rows are used in turn, so labels next to each other in rank alternate between above and
    // below the dots; the fifth is back in the first row.
    for (std::size_t k = 0; k < named.size(); k++) {
        const double x = axis.x(named[k]->value);
        // Right of 820 the name ends 5 units before its dot instead of starting after it: for a
        // dot at 900 it ends at 895.
        const bool right = x > RIGHT - 120;
        out += "<text x=\"" + at(right ? x - 5 : x + 5) + "\" y=\"" + at(top + ROWS[k % 4]) +
               "\" font-size=\"11\"" + (right ? " text-anchor=\"end\"" : "") + " fill=\"" +
               (named[k]->named ? "#8c1d18" : "#333") + "\">" + escaped(named[k]->node) + "</text>";
    }
    return out + "</g>";
}

// Chooses the strips before anything is measured, because the axis, the height and the note on
// groups left out all depend on that choice.
std::string picture(const Picture &p)
{
    // A group of no dot to draw (a lone node, which has no figure of its
    // model to lie against) has no strip.
    std::vector<const Strip *> strips;
    for (const Strip &s : p.strips)
        if (!s.dots.empty())
            strips.push_back(&s);
    // The groups with the most dots come first, so the limit drops the smallest; groups of equal
    // size keep their given order.
    std::stable_sort(strips.begin(), strips.end(), [](const Strip *a, const Strip *b) {
        return a->dots.size() > b->dots.size();
    });
    std::string left;
    // The number left out must be taken before the resize, after which the difference would be
    // zero. Groups without dots are not counted in it.
    if (strips.size() > MAX_STRIPS) {
        left = "; " + std::to_string(strips.size() - MAX_STRIPS) +
               " smaller groups are not drawn, but are in the table";
        strips.resize(MAX_STRIPS);
    }
    // Only the strips that are drawn shape the axis, so an outlier in a dropped group does not
    // squeeze the others.
    const Axis axis = axisof(strips);
    // Three strips give 34 + 3 * 74 + 36 = 292 units.
    const double height = TOP + STRIP * static_cast<double>(strips.size()) + AXIS;
    std::string out = "<figure><svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 " +
                      at(WIDTH) + " " + at(height) + "\" width=\"" + at(WIDTH) + "\" height=\"" +
                      at(height) +
                      "\" role=\"img\" aria-labelledby=\"picture-title picture-desc\" "
                      "font-family=\"system-ui,sans-serif\"><title id=\"picture-title\">" +
                      escaped(p.title) + "</title><desc id=\"picture-desc\">" +
                      escaped(p.description + left) + "</desc>";
    out += "<text x=\"" + at(LEFT) + "\" y=\"20\" font-size=\"14\" font-weight=\"bold\">" +
           escaped(p.title) + "</text>";
    const double bottom = TOP + STRIP * static_cast<double>(strips.size());
    // The ends are whole steps apart, but the division may come out a hair off in floating point,
    // so it is rounded and not truncated. From -10 to 15 by 5 there are 5 steps and, with both
    // ends, 6 ticks.
    const auto ticks = static_cast<int>(std::lround((axis.high - axis.low) / axis.step));
    for (int t = 0; t <= ticks; t++) {
        // Each tick is computed from the low end, so rounding errors do not add up along the axis.
        const double v = axis.low + t * axis.step;
        const double x = axis.x(v);
        out += "<line x1=\"" + at(x) + "\" x2=\"" + at(x) + "\" y1=\"" + at(TOP) + "\" y2=\"" +
               at(bottom) + "\" stroke=\"#eee\"/><text x=\"" + at(x) + "\" y=\"" + at(bottom + 14) +
               "\" text-anchor=\"middle\" font-size=\"11\">" + number(v, axis.step) + "</text>";
    }
    // The strips follow the grid lines so that they are painted over them.
    for (std::size_t i = 0; i < strips.size(); i++)
        out += stripsvg(*strips[i], axis, TOP + STRIP * static_cast<double>(i));
    out += "<text x=\"" + at((LEFT + RIGHT) / 2) + "\" y=\"" + at(bottom + 30) +
           "\" text-anchor=\"middle\" font-size=\"12\">" + escaped(p.axis) + "</text>";
    return out + "</svg><figcaption>" + escaped(p.description + left) + "</figcaption></figure>\n";
}

// The items are escaped but cls is not, so it must be a fixed name from this code. An empty cls
// leaves the attribute out; a null one is not allowed.
std::string list(const std::vector<std::string> &items, const char *cls)
{
    std::string out =
        std::string("<ul") + (*cls != '\0' ? " class=\"" + std::string(cls) + "\"" : "") + ">\n";
    for (const std::string &item : items)
        out += "<li>" + escaped(item) + "</li>\n";
    return out + "</ul>\n";
}

std::string table(const Page &p)
{
    std::string out = "<table id=\"nodes\"><thead><tr>";
    // A column's alignment also sets its data-type. The key needs no escaping, since columnkey
    // leaves only letters, digits and underscores.
    for (const Column &c : p.columns)
        out += std::string("<th scope=\"col\"") + (c.right ? " class=\"number\"" : "") +
               " data-key=\"" + columnkey(c.title) + "\" data-type=\"" +
               (c.right ? "number" : "text") + "\">" + escaped(c.title) + "</th>";
    out += "</tr></thead>\n<tbody>\n";
    for (std::size_t r = 0; r < p.rows.size(); r++) {
        // There may be fewer verdicts than rows; the rows beyond them get no class. The
        // conditional yields a temporary string, which the reference keeps alive for this pass of
        // the loop.
        const std::string &verdict = r < p.rowverdicts.size() ? p.rowverdicts[r] : "";
        out += verdict.empty() ? "<tr>" : "<tr class=\"" + escaped(verdict) + "\">";
        // A cell beyond the last column is still written, as plain text.
        for (std::size_t c = 0; c < p.rows[r].size(); c++)
            out += (c < p.columns.size() && p.columns[c].right ? "<td class=\"number\">" : "<td>") +
                   escaped(p.rows[r][c]) + "</td>";
        out += "</tr>\n";
    }
    return out + "</tbody></table>\n";
}

// base64 is bytes in base 64, as a Content-Security-Policy hash is written.
std::string base64(const std::string &bytes)
{
    constexpr const char *DIGITS =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Three bytes form 24 bits, written as four digits of 6 bits each, with = in place of digits
    // that have no byte behind them. The single byte 0x4D gives the values 19 and 16, hence TQ==.
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        // The cast to unsigned char comes first because a plain char may be signed, and a byte
        // above 127 would then spread ones over the higher bits.
        std::uint32_t n = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16;
        if (i + 1 < bytes.size())
            n |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8;
        if (i + 2 < bytes.size())
            n |= static_cast<unsigned char>(bytes[i + 2]);
        out += DIGITS[(n >> 18) & 63];
        out += DIGITS[(n >> 12) & 63];
        out += i + 1 < bytes.size() ? DIGITS[(n >> 6) & 63] : '=';
        out += i + 2 < bytes.size() ? DIGITS[n & 63] : '=';
    }
    return out;
}

// scripthash is the script's SHA-256, from the hex digits the build
// computed, in base 64.
std::string scripthash()
{
    std::string bytes;
    const std::string hex = PAGE_SCRIPT_SHA256;
    // The policy needs the hash's raw bytes in base 64, not its hex text, so each pair of digits
    // becomes one byte first: 0a is 10. Digits that are not hex would make stoi throw.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return base64(bytes);
}

}  // namespace

// The result is used both between tags and inside double-quoted attributes, so it must hold no
// bare <, & or double quote.
std::string escaped(const std::string &raw)
{
    return display::xmltext(raw);
}

// The title "CPU model" gives cpu_model. Titles that differ only in case or punctuation share a
// key, so a table's titles need to differ in more than that.
std::string columnkey(const std::string &title)
{
    std::string key = wordsof(title);
    for (char &c : key)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return key;
}

std::string page(const Page &p)
{
    // Nothing loads from anywhere, and no script runs but the page's own,
    // whatever a name from outside held.
    std::string out = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
                      "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src "
                      "'none'; style-src 'unsafe-inline'; script-src 'sha256-" +
                      scripthash() +
                      "'\">\n<meta name=\"viewport\" content=\"width=device-width, "
                      "initial-scale=1\">\n<title>" +
                      escaped(p.title) + "</title>\n<style>" + STYLE +
                      "</style>\n</head>\n<body>\n";
    out += "<header>\n<h1>" + escaped(p.title) + "</h1>\n" + list(p.head, "head") + "</header>\n";
    // Warnings stand above the picture and the table, so a reader meets them before the figures
    // they may concern.
    if (!p.warnings.empty())
        out += "<section class=\"warnings\" id=\"warnings\">\n<h2>Warnings and failures</h2>\n" +
               list(p.warnings, "") + "</section>\n";
    if (p.picture)
        out += picture(*p.picture);
    // The filter starts hidden, so where the script does not run the reader sees a plain table
    // without a control that does nothing.
    out += "<section id=\"table\">\n<h2>Nodes</h2>\n<p id=\"controls\" hidden><label>Filter by "
           "node or CPU model <input id=\"filter\" type=\"search\"></label> <span "
           "id=\"shown\"></span></p>\n" +
           table(p) + "</section>\n";
    if (!p.figures.empty())
        out +=
            "<section id=\"figures\">\n<h2>Figures</h2>\n" + list(p.figures, "") + "</section>\n";
    // The browser hashes exactly what stands between the script tags. Even one space or line break
    // added there would no longer match the policy, and the script would not run.
    return out + "<script>" + PAGE_SCRIPT + "</script>\n</body>\n</html>\n";
}

}  // namespace speedgauge::fleet::html
