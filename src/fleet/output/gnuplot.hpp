// Pictures drawn by gnuplot, as SVG or PNG.
//
// Node names and CPU models come from outside input. The figures go to a data
// file; every string in a script is a gnuplot single-quoted string, in
// which gnuplot expands nothing (no backquote commands, no macros), with its
// quotes doubled and its control characters replaced, and the terminal is
// set to take no markup. The output is never named in the script: gnuplot
// writes to its standard output, which is a file this program made.
#ifndef SPEEDGAUGE_FLEET_OUTPUT_GNUPLOT_HPP
#define SPEEDGAUGE_FLEET_OUTPUT_GNUPLOT_HPP

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

namespace speedgauge::fleet {

enum class PlotKind { svg, png };

// The size of a bar chart: HEIGHT pixels high, and as wide as its bars, each
// WIDTH_PER_BAR, and the MARGINS of the axis, its label and the sides need,
// from MIN_WIDTH to MAX_WIDTH. Cairo draws at most 32767 pixels a side, and a
// picture much wider than a screen is read only by scrolling: past
// MAX_WIDTH the bars narrow instead.
constexpr int HEIGHT = 480;
constexpr int MIN_WIDTH = 640;
constexpr int WIDTH_PER_BAR = 28;
constexpr int MARGINS = 200;
constexpr int MAX_WIDTH = 4000;

// plotkind tells the kind from the extension, .svg or .png in any case.
std::optional<PlotKind> plotkind(const std::string &path);

// plotcolour is the colour of the CPU model at that place of the key, as
// gnuplot's rgb takes it; the colours repeat past eight.
const char *plotcolour(std::size_t model);

// gnuplotquote gives text as a gnuplot single-quoted string.
std::string gnuplotquote(const std::string &text);

// barchart opens the script of a bar chart of kind, width pixels wide:
// title and ylabel are gnuplot strings, fill the style of the bars, and the
// x axis runs from -0.5 to right, the place after the last bar.
std::string barchart(PlotKind kind, int width, const std::string &title, const std::string &ylabel,
                     const std::string &fill, const std::string &right);

// Drawn is how a drawing went: "" or the fault, and the stop signal that
// came while gnuplot drew, 0 for none.
struct Drawn {
    std::string fault;
    int stopsignal = 0;
};

// drawgnuplot makes the file at path (.svg or .png), which must not exist
// yet: it writes data to a file of a temporary folder and has gnuplot run
// the script that script gives for the kind and that data file's path, its
// standard output the picture. It returns no fault when done, else what
// went wrong, and no file is left. A stop signal while gnuplot draws stops
// it, and is given back to end the program by, once nothing is left.
Drawn drawgnuplot(const std::string &path, const std::string &data,
                  const std::function<std::string(PlotKind, const std::string &)> &script);

}  // namespace speedgauge::fleet

#endif
