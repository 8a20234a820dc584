// An engine is the batch system a run goes through: it settles the hosts
// the run takes, runs the report program on them, one task a host, hands
// what the tasks print to a Collector, and tells how the run ended. What
// lies above it (the report's options checked here, the raw file, the
// collector's bounds, the summary) is the one run command's, whichever
// engine it uses.
#ifndef SPEEDGAUGE_FLEET_ENGINE_ENGINE_HPP
#define SPEEDGAUGE_FLEET_ENGINE_ENGINE_HPP

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/display.hpp"
#include "common/numbers.hpp"
#include "fleet/slurm/collector.hpp"
#include "process/stops.hpp"

namespace speedgauge::fleet {

constexpr const char *PROGRAM = "speedgauge-fleet";

// complain writes a message to standard error. Messages hold text from
// outside (file names, option values, what srun or qsub said), so the whole
// of one is shown visible: no control character reaches the terminal.
inline void complain(const std::string &message)
{
    std::fprintf(stderr, "%s: %s\n", PROGRAM, display::visible(message).c_str());
}

enum class Scheduler { slurm, gridengine };

// RunOptions is where the run goes and what it runs.
struct RunOptions {
    Scheduler scheduler = Scheduler::slurm;
    std::optional<std::string> partition;
    // nodes: how many nodes, and so tasks, the run asks for; the engine sets
    // it for every run (from --nodes, the node list or the allocation), so
    // that srun never takes a count from the environment it inherits, as
    // SLURM_NNODES and SLURM_NTASKS of a step it is started in.
    std::optional<int> nodes;
    std::optional<std::string> nodelist;
    // nodefile: a file that names the nodes, one a line, in place of a
    // node list, however many they are (--all).
    std::optional<std::string> nodefile;
    bool broadcast = false;
    // hosts and queue: Grid Engine's hosts asked for (--hosts), and the
    // queue the tasks go to.
    std::vector<std::string> hosts;
    std::optional<std::string> queue;
    std::string report;  // the path of speedgauge-report on the nodes
    std::vector<std::string> reportargs;
    int timelimit = 0;  // minutes
};

// RunRequest is what run was asked beyond where and what.
struct RunRequest {
    std::string output;
    std::optional<double> waitminutes;  // --wait
    bool all = false;                   // --all
};

// A node, or host, that a run does not calibrate: its batch system cannot
// run on it now, in the state it names.
struct Uncalibrated {
    std::string node;
    std::string state;   // "drained", "disabled"...
    std::string reason;  // the administrator's or the system's reason, "" for none
};

// Ending is how a run ended, as it is said: whether the nodes' lines are
// summarised, the outcome beside the summary's, and the words said before
// the raw file's last words (on the same line for a stop) and after them.
struct Ending {
    bool summarized = false;
    stops::Outcome outcome = EXIT_SUCCESS;
    std::string before;
    bool oneline = false;
    std::string after;  // what the last look found, "" for nothing
};

class Engine {
  public:
    virtual ~Engine() = default;
    // client names the program of the engine whose standard error the run
    // collects: "srun", "qsub".
    virtual std::string client() const = 0;
    // refused is why the request does not fit the engine, a usage fault;
    // "" when it does.
    virtual std::string refused(const RunOptions &options, const RunRequest &request) const = 0;
    // choose settles the hosts of the run, and so options.nodes; those that
    // cannot run now go to notcalibrated. False, with the message said,
    // when there is none to run on.
    virtual bool choose(RunOptions &options, const RunRequest &request,
                        std::vector<Uncalibrated> &notcalibrated) = 0;
    // run runs the tasks, hands what they print to collector, and says how
    // the run ended; a run whose lines are summarised has written a line for
    // each task that printed none. It catches the stops while it runs.
    virtual Ending run(Collector &collector, const RunOptions &options,
                       const RunRequest &request) = 0;
};

std::unique_ptr<Engine> slurmengine();
std::unique_ptr<Engine> gridengine();

// minutestext shows a number of minutes as given: "1", "0.25", "0.004".
inline std::string minutestext(double value)
{
    std::string text = fixed(value, value > 0 && value < 0.01 ? 6 : 2);
    while (text.back() == '0')
        text.pop_back();
    if (text.back() == '.')
        text.pop_back();
    return text;
}

}  // namespace speedgauge::fleet

#endif
