// The comparison's picture: one bar a compared node, its change beyond its
// CPU model's common change in percent, in the order of the table (largest
// first), coloured by CPU model, with the band of +-P percent in which a
// change is not the node's own, and the changed nodes labelled. gnuplot draws
// it as the summary's plot is drawn (see gnuplot.hpp): outside names reach it
// only as quoted strings.
#ifndef SPEEDGAUGE_FLEET_OUTPUT_COMPAREPLOT_HPP
#define SPEEDGAUGE_FLEET_OUTPUT_COMPAREPLOT_HPP

#include <string>

#include "fleet/output/gnuplot.hpp"
#include "fleet/summary/comparison.hpp"

namespace speedgauge::fleet {

// compareplotdata gives one block a CPU model, in the order of c.models: a
// line "x beyond" for each of its nodes, x the node's place in the table.
std::string compareplotdata(const Comparison &c);

// compareplotscript draws the data file at datapath. c has a compared node.
std::string compareplotscript(const Comparison &c, PlotKind kind, const std::string &datapath);

// drawcompareplot makes the picture at path, which must not exist yet; it
// returns "" when done, else what went wrong.
Drawn drawcompareplot(const Comparison &c, const std::string &path);

}  // namespace speedgauge::fleet

#endif
