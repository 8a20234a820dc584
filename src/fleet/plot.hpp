// The fleet's picture: one bar a node, the allowance, sorted as the table is,
// coloured by CPU model, the fleet median marked, slow and failed nodes
// labelled, drawn by gnuplot as SVG or PNG.
//
// Node names and CPU models come from outside input. The figures go to a data
// file; every string in the script is a gnuplot single-quoted string, in
// which gnuplot expands nothing (no backquote commands, no macros), with its
// quotes doubled and its control characters replaced, and the terminal is
// set to take no markup. The output is never named in the script: gnuplot
// writes to its standard output, which is the file this program made.
#ifndef SPEEDGAUGE_FLEET_PLOT_HPP
#define SPEEDGAUGE_FLEET_PLOT_HPP

#include <functional>
#include <optional>
#include <string>

#include "fleet/rules.hpp"

namespace speedgauge::fleet {

enum class PlotKind { svg, png };

// plotkind tells the kind from the extension, .svg or .png in any case.
std::optional<PlotKind> plotkind(const std::string &path);

// plotcolour is the colour of the CPU model at that place of the key, as
// gnuplot's rgb takes it; the colours repeat past eight.
const char *plotcolour(std::size_t model);

// gnuplotquote gives text as a gnuplot single-quoted string.
std::string gnuplotquote(const std::string &text);

// plotdata gives one block a CPU model, in the order of summary.models: a
// line "x allowance" for each of its nodes, x the node's place in the table.
std::string plotdata(const Summary &summary);

// plotscript draws the data file at datapath. The summary has a row.
std::string plotscript(const Summary &summary, PlotKind kind, const std::string &datapath);

// drawplot makes the file at path, which must not exist yet, and has gnuplot
// draw into it. It returns "" when done, else what went wrong; the file is
// removed again then.
std::string drawplot(const Summary &summary, const std::string &path);

// drawgnuplot is drawplot's work for any picture: it makes the file at path
// (.svg or .png), which must not exist yet, writes data to a file of a
// temporary folder, and has gnuplot run the script that script gives for
// the kind and that data file's path, its standard output the new file. It
// returns "" when done, else what went wrong, and the file is removed again.
std::string drawgnuplot(const std::string &path, const std::string &data,
                        const std::function<std::string(PlotKind, const std::string &)> &script);

}  // namespace speedgauge::fleet

#endif
