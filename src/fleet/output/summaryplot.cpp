#include "fleet/output/summaryplot.hpp"

#include <algorithm>
#include <vector>

namespace speedgauge::fleet {

namespace {

// A large fleet: past MAX_WIDTH the bars narrow (past 135 nodes); when the
// names no longer fit, one a LABEL_PIXELS, every k-th node is named, and
// every slow or failed one.
constexpr int LABEL_PIXELS = 14;
constexpr int MIN_BORDERED_PIXELS = 6;

std::string modelname(const Summary &summary, const Model &m)
{
    std::string name = m.cpumodel ? *m.cpumodel : "unknown CPU model";
    if (summary.copiesdiffer)
        name += m.copies ? ", " + std::to_string(*m.copies) + " copies" : ", no copies";
    return name;
}

// drawn is the failures that have a bar: each listed one, not those that
// stand for a node's others.
std::vector<const Failed *> drawn(const Summary &summary)
{
    std::vector<const Failed *> failures;
    for (const Failed &f : summary.failed)
        if (f.more == 0)
            failures.push_back(&f);
    return failures;
}

}  // namespace

std::string plotdata(const Summary &summary)
{
    std::string out;
    for (std::size_t m = 0; m < summary.models.size(); m++) {
        if (m > 0)
            out += "\n\n";
        out += "# " + std::to_string(m) + "\n";
        for (std::size_t x = 0; x < summary.rows.size(); x++)
            if (summary.rows[x].cpumodel == summary.models[m].cpumodel &&
                summary.rows[x].copies == summary.models[m].copies)
                out += std::to_string(x) + " " + std::to_string(summary.rows[x].allowanceseconds) +
                       "\n";
    }
    return out;
}

namespace {

// plotnames names the bars: every k-th node, and each slow or failed one.
std::string plotnames(const Summary &summary, std::size_t every)
{
    std::string tics;
    for (std::size_t x = 0; x < summary.rows.size(); x++)
        if (x % every == 0 || summary.rows[x].slow)
            tics += (tics.empty() ? "" : ", ") + gnuplotquote(summary.rows[x].node) + " " +
                    std::to_string(x);
    const auto failures = drawn(summary);
    for (std::size_t i = 0; i < failures.size(); i++) {
        const Failed &f = *failures[i];
        tics += (tics.empty() ? "" : ", ") +
                gnuplotquote(f.node.empty() ? describe(f.source) : f.node) + " " +
                std::to_string(summary.rows.size() + i);
    }
    return "set xtics rotate by -45 scale 0 (" + tics + ")\n";
}

// plotmarks marks the fleet median, and labels the slow and failed nodes.
std::string plotmarks(const Summary &summary, const std::string &right)
{
    std::string s;
    if (summary.fleet) {
        const std::string median = std::to_string(summary.fleet->medianseconds);
        s += "set arrow from -0.5," + median + " to " + right + "," + median +
             " nohead front dashtype 2 linewidth 2 linecolor rgb '#000000'\n";
        // At the left, over the fastest bar, which is never above the median.
        s += "set label 'fleet median " + median + " s' at -0.5," + median +
             " left offset 0.5,0.8 front\n";
    }
    for (std::size_t x = 0; x < summary.rows.size(); x++)
        if (summary.rows[x].slow)
            s += "set label 'slow' at " + std::to_string(x) + "," +
                 std::to_string(summary.rows[x].allowanceseconds) +
                 " center offset 0,0.8 front textcolor rgb '#c00000'\n";
    for (std::size_t i = 0; i < drawn(summary).size(); i++)
        s += "set label 'failed' at " + std::to_string(summary.rows.size() + i) +
             ",0 rotate by 90 left offset 0,0.5 front textcolor rgb '#c00000'\n";
    return s;
}

}  // namespace

std::string plotscript(const Summary &summary, PlotKind kind, const std::string &datapath)
{
    const std::size_t bars = summary.rows.size() + drawn(summary).size();
    const int width = static_cast<int>(
        std::clamp<std::size_t>(bars * WIDTH_PER_BAR + MARGINS, MIN_WIDTH, MAX_WIDTH));
    const std::size_t names = static_cast<std::size_t>((width - MARGINS) / LABEL_PIXELS);
    const std::size_t every = bars <= names ? 1 : (bars + names - 1) / names;
    std::int64_t top = 1;
    for (const Row &row : summary.rows)
        top = std::max(top, row.allowanceseconds);
    const std::string right = std::to_string(static_cast<double>(bars) - 0.5);
    // A border would cover a bar of a few pixels.
    const bool borders = (width - MARGINS) / static_cast<int>(bars) >= MIN_BORDERED_PIXELS;

    std::string s =
        barchart(kind, width, "'Allowance by node (seconds); the dashed line is the fleet median'",
                 "'allowance (s)'",
                 borders ? "solid 0.9 border rgb '#333333'" : "solid 0.9 noborder", right);
    s += "set yrange [0:" + std::to_string(static_cast<double>(top) * 1.2) + "]\n";
    if (every > 1)
        s += "set xlabel 'one node in " + std::to_string(every) +
             " named, and each slow or failed one'\n";
    s += plotnames(summary, every);
    s += plotmarks(summary, right);
    s += "plot ";
    for (std::size_t m = 0; m < summary.models.size(); m++)
        s += std::string(m > 0 ? ", " : "") + gnuplotquote(datapath) + " index " +
             std::to_string(m) + " using 1:2 with boxes linecolor rgb '" + plotcolour(m) +
             "' title " + gnuplotquote(modelname(summary, summary.models[m]));
    return s + "\n";
}

Drawn drawplot(const Summary &summary, const std::string &path)
{
    if (summary.rows.empty() && plotkind(path))
        return {"no node reported: there is nothing to plot", 0};
    return drawgnuplot(path, plotdata(summary), [&](PlotKind kind, const std::string &data) {
        return plotscript(summary, kind, data);
    });
}

}  // namespace speedgauge::fleet
