// The seam between a run and the batch system it goes through. An engine
// translates, and only translates: it says which hosts a request gives,
// starts the report program on them (a task a host), hands what the tasks
// print to the gathering, looks once at the tasks when asked (each waiting,
// running or ended, in its scheduler's words, or its controller
// unreachable), ends the tasks it is told to end, and says what of the run
// its scheduler may still hold and the command that ends it by hand. The
// run loop above it (run/loop.hpp) alone repeats the looks, keeps the
// bounds, takes the stops and words how the run ended.
//
// An engine's options are data it declares; the engines' table
// (commands/engines.hpp) gathers them, and a run gives each engine the
// values of its own options only.
#ifndef SPEEDGAUGE_FLEET_ENGINE_ENGINE_HPP
#define SPEEDGAUGE_FLEET_ENGINE_ENGINE_HPP

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fleet/gather/gathering.hpp"
#include "process/child.hpp"

namespace speedgauge::fleet {

// EngineOption is an option of run that an engine takes.
struct EngineOption {
    std::string name;   // "--partition"
    std::string value;  // what its value is called, "P"; "" for a flag
    std::string help;
    bool list = false;  // a list of values with commas between them
    // excludes are the options of run it goes with none of.
    std::vector<std::string> excludes = {};
};

// EngineArgs are the values the command line gave an engine's options, by
// name: a flag given has one empty value.
using EngineArgs = std::map<std::string, std::vector<std::string>>;

// RunRequest is what a run asks of every engine alike.
struct RunRequest {
    std::string report;  // the report program, as the hosts find it
    std::vector<std::string> reportargs;
    int timelimit = 0;         // minutes
    std::optional<int> nodes;  // --nodes: how many, the engine choosing which
    bool all = false;          // --all
    std::optional<double> waitminutes;
};

// A host a run does not calibrate: its batch system cannot run on it now,
// in the state it names.
struct Uncalibrated {
    std::string node;
    std::string state;   // "drained", "disabled"...
    std::string reason;  // the administrator's or the system's reason, "" for none
};

// Chosen is what a request gives: how many tasks (one a host), the hosts
// that cannot run now, and what is worth saying before the run; or fault,
// why none can run, which ends the run.
struct Chosen {
    int tasks = 0;
    std::vector<Uncalibrated> notcalibrated;
    std::vector<std::string> notes;
    std::string fault;
};

enum class Phase { waiting, running, ended };

// TaskLook is one task as its scheduler shows it.
struct TaskLook {
    Phase phase = Phase::waiting;
    // id: the unit of the scheduler's that runs the task, by the id its
    // commands take ("42", "8.1"); "" while none is named, and a task none
    // was named for ran nothing.
    std::string id;
    // queued: the scheduler said it waits, not only that it has not begun.
    bool queued = false;
    // never: what it waits for can never come (a request over a limit, a
    // job in an error state).
    bool never = false;
    // Why it waits, or how it ended, in the scheduler's words; "" for none.
    std::string reason;
};

// Look is one look at the run's tasks: one TaskLook a task. unreachable is
// why the controller could not be asked, in its words ("" when it
// answered), and the tasks are then as the last look left them; failed is
// why the client failed as a whole before it told of any task; interrupted
// tells that a stop cut the look short.
struct Look {
    std::vector<TaskLook> tasks;
    std::string unreachable;
    std::string failed;
    bool interrupted = false;
};

// Held is what the scheduler still holds of the run, by the ids its
// commands take ("42", "8.1", "22"); unreachable is why it could not be
// asked.
struct Held {
    std::vector<std::string> ids;
    std::string unreachable;
    bool interrupted = false;
};

// Why the run ends tasks: a stop, --wait, a wait that can never end, a run
// past the time limit, a controller away too long, what the scheduler still
// held after the tasks had ended, or a failed start; hard is the end of
// what did not end when asked.
enum class Why { stop, wait, never, overrun, unreachable, leftover, start, hard };

// Asking is how a verb may ask its scheduler: its commands drain
// also.drained while they wait, a stop told to also.stops cuts them short,
// and none runs past by, which a command that has not answered by then
// meets as a controller that does not answer.
struct Asking {
    process::Also also;
    process::Clock::time_point by = process::Clock::time_point::max();
};

// Naming is how the run's words name an engine's things.
struct Naming {
    std::string client;      // whose messages the run keeps: "srun", "qsub"
    std::string scheduler;   // "Slurm", "Grid Engine"
    std::string controller;  // "the controller", "the qmaster"
    std::string unit;        // what the scheduler runs the tasks as: "job", "step"
    std::string end;         // its word for ending one: "cancel", "delete"
    std::string ended;       // "cancelled", "deleted"
    // onehandle: one unit runs every task (srun's job), so that the run's
    // words name it; else a unit a task, which the words count.
    bool onehandle = false;
    // keeps: what an end of the unit leaves as it was, said beside it
    // (", the allocation kept"); "" for nothing.
    std::string keeps = {};
};

class Engine {
  public:
    virtual ~Engine() = default;
    virtual Naming naming() const = 0;
    // reporthere tells whether the report program the run names is the one
    // on this machine that the hosts run (they share it, or it is copied to
    // them), so that it is checked here first; else it is each host's own.
    virtual bool reporthere() const { return true; }
    // choose settles the hosts of the request.
    virtual Chosen choose(const RunRequest &request) = 0;
    // start starts the tasks, which hand what they print to gathering for
    // as long as the run lasts; "" when they are started (or some of them:
    // the look says which), else why not. A stop told to also.stops may
    // cut it short, and the loop then takes the stop.
    virtual std::string start(Gathering &gathering, const RunRequest &request,
                              const Asking &asking) = 0;
    // children are the processes of the run the loop is to drain and to
    // wake at the end of, while they run.
    virtual std::vector<process::Child *> children() = 0;
    // look looks once at the tasks; with reasons, it also asks why each
    // task that waits waits, where that takes a question of its own.
    virtual Look look(const Asking &asking, bool reasons) = 0;
    // end ends the tasks named, for why; it says why the controller could
    // not be reached to take the end, "" when it could: the look tells when
    // they have ended.
    virtual std::string end(const std::vector<int> &tasks, Why why, const Asking &asking) = 0;
    // finish hands the gathering what the engine still holds of the tasks'
    // output: the run is over.
    virtual void finish() = 0;
    // held looks once at what the scheduler still holds of the run.
    virtual Held held(const Asking &asking) = 0;
    // named names the units of ids, as the words say them: "job 42",
    // "step 8.1 of job 8", "jobs 22 23"; with none, what the run is while
    // it has none ("the job").
    virtual std::string named(const std::vector<std::string> &ids) const = 0;
    // byhand is the command that ends the units of ids by hand.
    virtual std::string byhand(const std::vector<std::string> &ids) const = 0;
    // unavailable is why hosts of the request cannot run now, worth a word
    // when a run gives up waiting for them; "" for nothing to say.
    virtual std::string unavailable(const Asking &asking) = 0;
};

// EngineKind is a row of the engines' table: the engine by the name
// --scheduler takes, the title of its options' group, its options, whether
// this program runs inside a job of it, and its making from its options'
// values, or why they do not fit (a usage fault).
struct EngineKind {
    std::string name;
    std::string title;
    std::vector<EngineOption> options;
    std::function<bool()> inside;
    std::function<std::unique_ptr<Engine>(const EngineArgs &args, const RunRequest &request,
                                          std::string &refused)>
        make;
};

}  // namespace speedgauge::fleet

#endif
