/*
 * Turns a finished Comparison into a gnuplot data text and a matching script, and has both drawn
 * into a picture file. The two texts agree only by position: a model's place in c.models is its
 * data block, its colour and its key entry, and a node's place in c.nodes is its x. A change to
 * either loop must therefore be made in the other. The script collects its settings first and ends
 * with the plot command, since gnuplot applies settings to the plots that follow them.
 */
#include "fleet/output/compareplot.hpp"

#include <algorithm>
#include <cmath>

#include "common/numbers.hpp"
#include "fleet/output/forms.hpp"

namespace speedgauge::fleet {

namespace {

// Past MAX_WIDTH the bars get narrower, without borders, and no node is
// named: a picture of thousands of nodes stays one a person can open, and
// the changed ones are those the text lists.

std::string number(double value)
{
    // Bars, ranges, arrows and label positions all go through this rounding, so a label sits at
    // exactly the height written for its bar.
    return fixed(value, 3);
}

// modeltitle names a model in the key, with its threshold and resolution.
std::string modeltitle(const ModelChange &m)
{
    std::string title = m.cpumodel ? *m.cpumodel : "unknown CPU model";
    if (m.against != Against::model)
        title += " (against the fleet)";
    title += ": threshold ±" + fixed(m.thresholdpercent, 1) + " %";
    if (m.resolutionpercent)
        title += ", resolution " + fixed(*m.resolutionpercent, 1) + " %";
    return title;
}

// plotcommand draws the bars, one plot a CPU model.
std::string plotcommand(const Comparison &c, const std::string &datapath)
{
    std::string s = "plot ";
    // Block m of the data belongs to c.models[m], so this loop must run in the order
    // compareplotdata writes; the same m picks the colour of the model's threshold lines.
    for (std::size_t m = 0; m < c.models.size(); m++)
        s += std::string(m > 0 ? ", " : "") + gnuplotquote(datapath) + " index " +
             std::to_string(m) + " using 1:2 with boxes linecolor rgb '" + plotcolour(m) +
             "' title " + gnuplotquote(modeltitle(c.models[m]));
    return s + "\n";
}

}  // namespace

std::string compareplotdata(const Comparison &c)
{
    std::string out;
    for (std::size_t m = 0; m < c.models.size(); m++) {
        // The last data line has already ended, so these two newlines leave two blank lines, which
        // is what gnuplot needs to count a new index.
        if (m > 0)
            out += "\n\n";
        out += "# " + std::to_string(m) + "\n";
        // x is the place among all nodes, not within the model, so the models' bars share one axis
        // without overlapping. With nodes of models A, B, A, block 0 holds x 0 and 2, and block 1
        // holds x 1. Nodes without a model match the entry that has none.
        for (std::size_t x = 0; x < c.nodes.size(); x++)
            if (c.nodes[x].cpumodel == c.models[m].cpumodel)
                out += std::to_string(x) + " " + number(c.nodes[x].beyondpercent) + "\n";
    }
    return out;
}

std::string compareplotscript(const Comparison &c, PlotKind kind, const std::string &datapath)
{
    const std::size_t bars = c.nodes.size();
    // Naming is decided on the width before clamping; the clamped one can't exceed MAX_WIDTH and
    // would tell nothing.
    const bool named = static_cast<int>(bars) * WIDTH_PER_BAR + MARGINS <= MAX_WIDTH;
    const int width =
        std::clamp(static_cast<int>(bars) * WIDTH_PER_BAR + MARGINS, MIN_WIDTH, MAX_WIDTH);
    // The axis must hold the band, the tallest bar either way and the highest threshold, plus a
    // quarter more for labels. With a band of 5, a bar at -12 and a threshold of 8, top is 12 and
    // the range becomes -15 to 15. The floor of 1 keeps the range from being empty when all are
    // zero.
    double top = c.changepercent;
    for (const Compared &n : c.nodes)
        top = std::max(top, std::fabs(n.beyondpercent));
    for (const ModelChange &m : c.models)
        top = std::max(top, m.thresholdpercent);
    top = std::max(top * 1.25, 1.0);
    // Bars are centred on 0 to bars - 1, so half a unit beyond the last closes the axis that
    // starts at -0.5: four bars end at 3.5.
    const std::string right = number(static_cast<double>(bars) - 0.5);
    const std::string band = number(c.changepercent);

    // barchart pastes the title and the axis label into the script as given, so both must already
    // be quoted here.
    std::string s = barchart(
        kind, width,
        gnuplotquote("Change beyond the common change of each node's CPU model (%); "
                     "the grey band is ±" +
                     fixed(c.changepercent, 1) + " %, a dashed line a model's threshold beyond it"),
        "'change beyond its model (%)'",
        named ? "solid 0.9 border rgb '#333333'" : "solid 1.0 noborder", right);
    s += "set yrange [" + number(-top) + ":" + number(top) + "]\n";
    s += "set xzeroaxis linetype -1\n";
    s += "set object 1 rectangle from -0.5,-" + band + " to " + right + "," + band +
         " behind fillcolor rgb '#e4e4e4' fillstyle solid 1.0 noborder\n";
    // Each model's threshold, dashed in its colour, where it lies beyond P.
    for (std::size_t m = 0; m < c.models.size(); m++) {
        if (c.models[m].thresholdpercent <= c.changepercent)
            continue;
        // One pass draws the line above zero and the other its mirror below, by putting the sign
        // before the same digits.
        for (const char *sign : {"", "-"})
            s += std::string("set arrow from -0.5,") + sign + number(c.models[m].thresholdpercent) +
                 " to " + right + "," + sign + number(c.models[m].thresholdpercent) +
                 " nohead dashtype 2 linewidth 1.5 linecolor rgb '" + plotcolour(m) + "' front\n";
    }
    if (!named) {
        s += "unset xtics\n";
        s += "set xlabel " +
             gnuplotquote("the " + std::to_string(bars) +
                          " compared nodes, in the order of the "
                          "table; " +
                          std::to_string(c.changed.size()) + " changed, named in the text") +
             "\n";
        // Without names there are no labels either, so the script ends here.
        return s + plotcommand(c, datapath);
    }
    s += "set xtics rotate by -45 scale 0 (";
    for (std::size_t x = 0; x < bars; x++)
        s += (x > 0 ? ", " : "") + gnuplotquote(c.nodes[x].node) + " " + std::to_string(x);
    s += ")\n";
    for (std::size_t x = 0; x < bars; x++) {
        const Compared &n = c.nodes[x];
        if (n.verdict == Verdict::same)
            continue;
        // Beside the end of the bar, clear of the picture's edges.
        const char *align = x == 0 ? "left" : x + 1 == bars ? "right" : "center";
        // A verdict that is neither same nor changed gets a grey "within noise" in place of the
        // node's name and figure.
        const bool changed = n.verdict == Verdict::changed;
        s += "set label " +
             gnuplotquote(changed ? n.node + " " + signedchange(n.beyondpercent)
                                  : std::string("within noise")) +
             " at " + std::to_string(x) + "," + number(n.beyondpercent) + " " + align +
             " offset 0," + (n.beyondpercent >= 0 ? "0.8" : "-0.8") + " front textcolor rgb '" +
             (changed ? "#c00000" : "#666666") + "'";
        s += "\n";
    }
    return s + plotcommand(c, datapath);
}

Drawn drawcompareplot(const Comparison &c, const std::string &path)
{
    // The name's ending is checked too, so that an unusable one is reported by drawgnuplot even
    // when there are no nodes. drawgnuplot then returns before it calls the script, which needs at
    // least one node.
    if (c.nodes.empty() && plotkind(path))
        return {"no node was compared: there is nothing to plot", 0};
    // The script is passed as a function because the data file's path is known only once
    // drawgnuplot has written it to its temporary folder.
    return drawgnuplot(path, compareplotdata(c), [&](PlotKind kind, const std::string &data) {
        return compareplotscript(c, kind, data);
    });
}

}  // namespace speedgauge::fleet
