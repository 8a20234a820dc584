// Running speedgauge-report on every node through srun, one task a node, and
// gathering what the tasks print: each line goes to the raw file at once,
// before anything is read from it.
//
// srun runs with --label, so that each line of the tasks' output comes with
// its task number, and with --verbose, so that it says as soon as Slurm gives
// them the job's id, the node of each task and how each task ended. Those
// messages are read here and not shown; srun's errors and the tasks' own
// standard error are passed on, each task's lines with its node's name.
//
// The work is split by concern: srunargv makes the command; Collector reads
// srun's two outputs into lines, the raw file and what is known of each task,
// with no process, so that it can be tested without Slurm; runsrun starts
// srun, watches it (the job's state while it waits, the stop signals, the
// progress line) and tears it down.
#ifndef SPEEDGAUGE_FLEET_SRUN_HPP
#define SPEEDGAUGE_FLEET_SRUN_HPP

#include <chrono>
#include <cstddef>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "fleet/reading.hpp"
#include "fleet/rules.hpp"

namespace speedgauge::fleet {

struct RunOptions {
    std::optional<std::string> partition;
    std::optional<int> nodes;
    std::optional<std::string> nodelist;
    bool broadcast = false;
    std::string report;  // the path of speedgauge-report on the nodes
    std::vector<std::string> reportargs;
    int timelimit = 0;  // minutes
};

// The default time limit. The benchmark's solve takes about 35 s on a
// current server core that other work keeps busy; a core of twenty years ago
// (a 2 GHz Core 2 or Opteron, with its slower memory) takes a few times as
// long. MINUTES_A_RUN gives every run ten minutes, more than four times the
// slowest of those, and the copies of --copies are counted as if they ran
// one after the other, which holds on any machine however they share its
// memory. START_MINUTES covers starting the program and reading the machine.
constexpr int MINUTES_A_RUN = 10;
constexpr int START_MINUTES = 5;

// defaulttimelimit is the default for the report options given:
// START_MINUTES + MINUTES_A_RUN x runs x copies, with --runs and --copies
// read as speedgauge-report reads them (1 when not given or not a number).
int defaulttimelimit(const std::vector<std::string> &reportargs);

// srunargv is the command: srun with one task a node, exclusive, within the
// time limit, each running report --json with the report options; with
// broadcast, srun copies report to /tmp of each node first.
std::vector<std::string> srunargv(const RunOptions &options);

// rangelist reads "3" or "0-2,5" (Slurm's task lists, the report's CPU
// lists) into its numbers in order: none for anything else, for numbers of
// more than 9 digits, or for more than limit numbers in all.
std::optional<std::vector<int>> rangelist(std::string_view list, std::size_t limit = 1 << 20);

struct Labelled {
    std::optional<int> task;  // none for a line without a label
    std::string text;
};

// unlabel takes srun's "N: " (right-aligned: " 3: ") off a line.
Labelled unlabel(std::string_view line);

// What a line of srun's own says.
struct SrunSays {
    enum class What {
        chatter,       // nothing this program needs
        queued,        // job waits for resources
        allocated,     // job has its nodes (nodelist, nodecount)
        launched,      // tasks were started on node
        ended,         // tasks on node ended, message says how
        launchfailed,  // the tasks on node could not be started, message says why
        nodefailed,    // node failed
        timelimit,     // the job's time limit is near
        error,         // an error or warning, message holds it after "srun: "
    };
    What what = What::chatter;
    std::optional<long> job;
    std::string node;  // the node, or the job's node list when allocated
    std::vector<int> tasks;
    int nodecount = 0;
    std::string message;
};

// srunsays reads a line of srun's standard error; none for a line that is
// not srun's own (a task's, a step daemon's).
std::optional<SrunSays> srunsays(std::string_view line);

// PIECE is the length of the pieces srun cuts a task's output into: with
// --label it ends each piece with a newline of its own, so a line longer
// than that comes as several labelled lines, all but the last exactly PIECE
// bytes long. A line of exactly a multiple of PIECE bytes ends with an empty
// piece.
constexpr std::size_t PIECE = 1024;

// Joiner puts the lines of each task together again: a piece of exactly
// PIECE bytes goes on in that task's next piece; any shorter piece ends the
// line.
class Joiner {
  public:
    // add takes a task's piece and returns the line it completes, if any.
    std::optional<std::string> add(int task, std::string_view piece);
    // rest returns the lines still open, by task: the task ended mid-line.
    std::vector<std::pair<int, std::string>> rest();

  private:
    std::map<int, std::string> open_;
};

// Collector takes srun's two outputs as they come and keeps what they say:
// each task's lines, joined again, are written to the raw file, a report as
// it came and any other line in the raw form of a task's line (reading.hpp),
// and read as entries; srun's messages give the job, the node of each task
// and how the tasks ended; the tasks' standard error is kept, its first
// lines for each task.
class Collector {
  public:
    Collector(int rawfd, std::string rawname);
    void out(std::string_view data);  // from srun's standard output
    void err(std::string_view data);  // from srun's standard error
    void finish();                    // both are closed: what is left open ends

    std::optional<long> job;  // the job's id, once srun gave it
    bool queued = false;      // srun said the job waits
    bool allocated = false;   // the job has its nodes
    std::string nodelist;     // the job's nodes as srun named them
    int nodecount = 0;        // how many, as srun counted them
    bool timelimit = false;   // srun said the time limit is near
    TaskNews news;
    std::vector<Entry> entries;
    std::set<int> reported;          // tasks that gave a report
    std::set<int> printedother;      // tasks that gave a line that is no report
    std::string lastsrunerror;       // srun's own last error
    std::string fault;               // why the raw file could not be written
    std::vector<std::string> shown;  // lines to pass on to standard error, not yet taken

    std::size_t lines() const { return lineno_; }
    // nodeof is the node of a task, "" when unknown.
    std::string nodeof(int task) const;
    // writeraw writes a line to the raw file and reads it as the next entry.
    void writeraw(const std::string &line);

  private:
    void onout(std::string_view line);
    void onerr(std::string_view line);
    void keep(int task, std::string text);

    int rawfd_;
    std::string rawname_;
    std::size_t lineno_ = 0;
    std::string outpending_;
    std::string errpending_;
    Joiner joiner_;
    std::set<int> broken_;  // tasks whose launch or node failed
};

// How a run of srun went.
struct SrunRun {
    bool started = false;  // srun could be started
    std::string fault;     // why it could not, or why the raw file could not be written
    int status = 0;        // srun's exit status, or 128 + the signal that ended it
    int stopsignal = 0;    // the signal that stopped this program, 0 for none
    // Slurm can never run the request: its pending reason; or the wait of
    // --wait ran out (the reason then is the last one Slurm gave).
    std::string never;
    bool waitedout = false;
    std::string reason;  // Slurm's last pending reason
    std::chrono::steady_clock::duration waited{};
};

struct Watch {
    std::optional<std::chrono::steady_clock::duration> wait;  // --wait, none for no bound
    bool progress = false;                                    // show the progress line
    int timelimit = 0;                                        // minutes
    // How long srun has to end after a stop before it is killed: srun
    // itself ends soon after the job is cancelled.
    std::chrono::steady_clock::duration grace = std::chrono::seconds(15);
};

// runsrun runs srun with argv and collects what it prints into collector.
// srun dies with this program (it gets SIGTERM when the program dies, which
// makes it cancel the job) and runs in a process group of its own. A SIGINT,
// SIGTERM or SIGHUP while it runs cancels the job (scancel, as soon as its id
// is known) and is passed to srun as SIGTERM; srun is waited for, and its
// process group killed when it has not ended watch.grace after the first
// stop. While the job waits, its
// state is read from Slurm every second: a reason that can never clear ends
// the run, as does a wait longer than watch.wait; both cancel the job.
SrunRun runsrun(const std::vector<std::string> &argv, Collector &collector, const Watch &watch);

// neverreason tells whether a pending reason of Slurm's can never clear by
// waiting: a request over a limit of the partition, of the QOS or of the
// account, or one that names what is not there.
bool neverreason(std::string_view reason);

// A node as sinfo shows it.
struct NodeState {
    std::string node;
    std::string state;   // "idle", "drained", "down*"...
    std::string reason;  // the administrator's or Slurm's reason, "" for none
};

// usable tells whether Slurm can run a task on a node of that state now.
bool usable(const NodeState &node);

// sinfonodes asks sinfo for the nodes of the partition (all with none), or of
// nodelist, each once; none when sinfo cannot be run, with fault set.
std::optional<std::vector<NodeState>> sinfonodes(const std::optional<std::string> &partition,
                                                 const std::optional<std::string> &nodelist,
                                                 std::string &fault);

// scancel cancels the job, within a bound; false when it could not.
bool scancel(long job);

// hostnames asks Slurm for the names of a host list, in its order.
std::optional<std::vector<std::string>> hostnames(const std::string &list);

}  // namespace speedgauge::fleet

#endif
