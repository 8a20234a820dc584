// The fleet's commands, one function each, which main calls with the
// options it read: run (run.hpp: the report on every node, then the
// summary), summarize (files of lines), compare (two calibrations) and
// limits (each node's time limit from a calibration). Each returns the exit status: 0 all nodes
// reported the standard work (compare: no node changed; limits: every node
// has a limit), 1 a node or line failed or a step could not be done, 2 a
// usage error, 4 (compare) a node changed; or that a stop signal ended it,
// for main to end the program by once everything is cleaned up.
#ifndef SPEEDGAUGE_FLEET_COMMANDS_COMMANDS_HPP
#define SPEEDGAUGE_FLEET_COMMANDS_COMMANDS_HPP

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "common/display.hpp"
#include "fleet/output/forms.hpp"
#include "fleet/output/limitsforms.hpp"
#include "fleet/summary/comparison.hpp"
#include "fleet/summary/summary.hpp"
#include "process/stops.hpp"

namespace speedgauge::fleet {

constexpr const char *PROGRAM = "speedgauge-fleet";
constexpr int USAGE = 2;

// complain writes a message to standard error. Messages hold text from
// outside (file names, option values, what srun or qsub said), so the whole
// of one is shown visible: no control character reaches the terminal.
inline void complain(const std::string &message)
{
    std::fprintf(stderr, "%s: %s\n", PROGRAM, display::visible(message).c_str());
}

// The forms of the output, for summarize, run and compare.
struct Forms {
    bool json = false;
    bool csv = false;
    bool markdown = false;
    bool html = false;
    std::string plot;
    std::string page;  // --page: the HTML page also into this file

    Format format() const
    {
        if (html)
            return Format::html;
        if (json)
            return Format::json;
        if (csv)
            return Format::csv;
        if (markdown)
            return Format::markdown;
        return Format::text;
    }
};

struct SummaryOptions : Forms {
    double slowpercent = DEFAULT_SLOW_PERCENT;
    bool slowstatus = false;  // summarize --slow-status: SLOW_STATUS when a node is slow
};

struct CompareOptions : Forms {
    double changepercent = DEFAULT_CHANGE_PERCENT;
};

// LimitsOptions is what limits was asked: the form, the base and the node.
struct LimitsOptions {
    LimitsFormat format = LimitsFormat::text;
    double slowpercent = DEFAULT_SLOW_PERCENT;
    std::optional<double> limit;              // --limit: seconds on the reference
    std::string reference;                    // --reference NODE
    std::optional<std::int64_t> referencems;  // --reference-ms
    std::string referencefile;                // --reference-file: the reference node's calibration
    std::string referencebuild;               // --reference-build: of --reference-ms
    bool sameprogram = false;                 // --same-program
    bool pernode = false;                     // --per-node
    std::string node;                         // --node
    bool thisnode = false;                    // --this-node
    std::string page;                         // --page: the HTML page also into this file
    std::string queue = SGE_QUEUE;            // --queue: of --sge
};

stops::Outcome summarizecommand(const std::vector<std::string> &files,
                                const SummaryOptions &options);
stops::Outcome comparecommand(const std::string &oldfile, const std::string &newfile,
                              const CompareOptions &options);
stops::Outcome limitscommand(const std::vector<std::string> &files, const LimitsOptions &options);

}  // namespace speedgauge::fleet

#endif
