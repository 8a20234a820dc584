// Running speedgauge-report on every node through srun, one task a node, and
// gathering what the tasks print: each line goes, as it came, to the raw file
// at once, before anything is read from it.
//
// srun runs with --label, so that each line of the tasks' output comes with
// its task number; the label is taken off again before the line is kept. Its
// own messages about tasks ("srun: error: n2: task 1: Exited with exit code
// 3") name the node of a task that failed.
#ifndef SPEEDGAUGE_FLEET_SRUN_HPP
#define SPEEDGAUGE_FLEET_SRUN_HPP

#include <map>
#include <optional>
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
};

// srunargv is the command: srun with one task a node, exclusive, each
// running report --json with the report options; with broadcast, srun copies
// report to /tmp of each node first.
std::vector<std::string> srunargv(const RunOptions &options);

// hostlistcount counts the nodes of a Slurm host list such as
// "n[1-3,7],gpu01": none for a list it cannot read.
std::optional<int> hostlistcount(std::string_view list);

// tasklist reads "3" or "0-2,5": none for anything else.
std::optional<std::vector<int>> tasklist(std::string_view list);

struct Labelled {
    std::optional<int> task;  // none for a line without a label
    std::string text;
};

// unlabel takes srun's "N: " (right-aligned: " 3: ") off a line.
Labelled unlabel(std::string_view line);

// Joiner puts the lines of each task together again. srun hands on a task's
// output in pieces of at most 1024 bytes, and with --label it ends every
// piece with a newline of its own, so a report line longer than that comes
// as several labelled lines. A piece that leaves a JSON object or array open
// (outside its strings) is joined with the task's next one; any other piece
// is a line as the task printed it.
class Joiner {
  public:
    // add takes a task's piece and returns the line it completes, if any.
    std::optional<std::string> add(int task, std::string_view piece);
    // rest returns the lines still open, by task: the task ended mid-line.
    std::vector<std::pair<int, std::string>> rest();

  private:
    struct Open {
        std::string text;
        int depth = 0;
        bool instring = false;
        bool escaped = false;
    };
    std::map<int, Open> open_;
};

struct TaskEnd {
    std::string node;
    std::vector<int> tasks;
    std::string message;  // "Exited with exit code 3"
};

// taskend reads srun's message about how tasks ended, none for other lines.
std::optional<TaskEnd> taskend(std::string_view line);

constexpr std::size_t MAX_SAID = 3;

// What srun's tasks left for the rules to judge beyond their lines.
struct TaskNews {
    std::map<int, int> lines;     // lines printed, by task
    std::map<int, TaskEnd> ends;  // how a task ended, when srun said
    // The first lines a task wrote to standard error, at most MAX_SAID: the
    // first says what went wrong more often than the last.
    std::map<int, std::vector<std::string>> said;
};

// nolines lists the tasks of 0 to expected - 1 that printed no line, with
// what is known of why.
std::vector<Failed> nolines(int expected, const TaskNews &news);

struct Gathered {
    bool started;                // srun could be started
    std::string fault;           // why it could not, or why the raw file could not be written
    int status;                  // srun's exit status, or 128 + the signal that ended it
    int stopsignal;              // the signal that stopped this program, 0 for none
    std::vector<Entry> entries;  // the lines printed, read, in order
    TaskNews news;
    std::string lastsrunerror;  // srun's own last message
};

// gather runs srun with argv and writes each line of the tasks to rawfd as it
// comes, put together again by Joiner, blank lines left out, the entries
// naming rawname. srun's standard error is passed on to
// this program's. A SIGINT, SIGTERM or SIGHUP while it runs is passed to srun
// as SIGTERM, a second as SIGKILL; srun is waited for in every case.
Gathered gather(const std::vector<std::string> &argv, int rawfd, const std::string &rawname);

}  // namespace speedgauge::fleet

#endif
