// The fleet's picture: one bar a node, the allowance, sorted as the table is,
// coloured by CPU model, the fleet median marked, slow and failed nodes
// labelled, drawn by gnuplot (gnuplot.hpp).
#ifndef SPEEDGAUGE_FLEET_OUTPUT_SUMMARYPLOT_HPP
#define SPEEDGAUGE_FLEET_OUTPUT_SUMMARYPLOT_HPP

#include <string>

#include "fleet/output/gnuplot.hpp"
#include "fleet/summary/summary.hpp"

namespace speedgauge::fleet {

// plotdata gives one block a CPU model, in the order of summary.models: a
// line "x allowance" for each of its nodes, x the node's place in the table.
std::string plotdata(const Summary &summary);

// plotscript draws the data file at datapath. The summary has a row.
std::string plotscript(const Summary &summary, PlotKind kind, const std::string &datapath);

// drawplot makes the file at path, which must not exist yet, and has gnuplot
// draw into it. It returns "" when done, else what went wrong; the file is
// removed again then.
Drawn drawplot(const Summary &summary, const std::string &path);

}  // namespace speedgauge::fleet

#endif
