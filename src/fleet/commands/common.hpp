// What the commands share: messages, the output, the plot's checks and the
// reading of input files.
#ifndef SPEEDGAUGE_FLEET_COMMANDS_COMMON_HPP
#define SPEEDGAUGE_FLEET_COMMANDS_COMMON_HPP

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "fleet/commands/commands.hpp"
#include "fleet/lines/reading.hpp"
#include "fleet/output/gnuplot.hpp"
#include "fleet/summary/summary.hpp"
#include "process/stops.hpp"

namespace speedgauge::fleet {

// writeout writes text to standard output; false, with a message, when it
// cannot. A reader that has gone gives EPIPE here, since SIGPIPE is ignored
// (see main), and that is a failure with a message, as in speedgauge-report.
bool writeout(const std::string &text);

// checkplot finds what would stop the plot before the work is done: "" when
// nothing would.
std::string checkplot(const std::string &plot);

// plotfault is the status of a plot that cannot be drawn, as checkplot found.
int plotfault(const std::string &plot, const std::string &fault);

// pagetaken tells, before the work is done, that the page cannot be written
// where asked, a file being there already, and says so.
bool pagetaken(const std::string &page);

// writepage writes the HTML page into a new file; false, said, when it
// cannot.
bool writepage(const std::string &page, const std::string &text);

// present prints text, the form of a result whose status is given, has
// draw draw the plot when one is asked for, and writes the page made by
// html when one is asked for; it returns the status, or 1 when the text
// cannot be written, the plot not drawn or the page not written, or the
// stop that came while the plot was drawn.
stops::Outcome present(const std::string &text, int status, const Forms &forms,
                       const std::function<Drawn()> &draw,
                       const std::function<std::string()> &html);

// present prints the summary and draws its plot; it returns the outcome.
stops::Outcome present(const Summary &summary, const SummaryOptions &options);

// readinput reads the lines of file, or of standard input for "-", after
// those in entries; it says so and returns false when it cannot.
bool readinput(const std::string &file, std::vector<Entry> &entries);

// readinput hands each line of file, or of standard input for "-", read, to
// sink, and returns how many there were; it says so and returns none when
// the file cannot be read (the lines read before then were handed on).
std::optional<std::size_t> readinput(const std::string &file, const EntrySink &sink);

// datefiles sets, when some of the calibration's lines carry no time, the
// time its files were last written to stand for theirs: the latest of them,
// none when one is standard input or cannot be looked at.
void datefiles(Measured &measured, const std::vector<std::string> &files);

}  // namespace speedgauge::fleet

#endif
