// How a run ended, as one value that the run loop computes once: the
// words said of it and the exit status are both made from it, here and
// nowhere else.
#ifndef SPEEDGAUGE_FLEET_RUN_OUTCOME_HPP
#define SPEEDGAUGE_FLEET_RUN_OUTCOME_HPP

#include <string>
#include <vector>

#include "fleet/engine/engine.hpp"
#include "process/stops.hpp"

namespace speedgauge::fleet {

// Left is what the last look found the scheduler holding of the run once
// its tasks had ended: nothing; what it still held, and ended then, seen
// gone; or what may still be there.
struct Left {
    enum class State { nothing, ended, unknown };
    State state = State::nothing;
    std::string named;   // what it held or may hold, as the engine names it
    std::string byhand;  // the command that ends that by hand
    bool plural = false;
    // Why what may be there is not known to be gone: the controller could
    // not be reached (unreachable, in its words), or it still held it after
    // it was asked to end it.
    std::string unreachable;
    bool stilllisted = false;
};

struct RunOutcome {
    enum class How {
        ran,         // the tasks ran and ended: their lines are summarised
        notstarted,  // the tasks could not be started: fault
        failed,      // the client failed before it told of any task: fault
        stopped,     // a stop signal ended the run: signal
        never,       // the scheduler can never run the request: reason
        waitedout,   // --wait ran out before any task began
    };
    How how = How::ran;
    int signal = 0;
    std::string fault;
    // named: the run's units, as the engine names them ("job 42", or "the
    // job" while none is named); hadunit, whether one was.
    std::string named;
    bool hadunit = false;
    // ended: the units a stop, the wait or a failed start found running
    // and ended, by the engine's names and as a count.
    std::string ended;
    std::vector<std::string> endedids;
    // reason: the scheduler's reason for a request it can never run, or the
    // last it gave for a wait; unavailable: why hosts cannot run now.
    std::string reason;
    std::string unavailable;
    double waitminutes = 0;
    int waitedout = 0;  // the tasks given up at --wait
    int never = 0;      // the tasks the scheduler can never run
    // gaveup: why the controller could not be reached, in its words, when
    // the run ended without it after gaveupafter seconds.
    std::string gaveup;
    long gaveupafter = 0;
    Left left;
};

// summarized tells whether the run's lines are summarised.
inline bool summarized(const RunOutcome &o)
{
    return o.how == RunOutcome::How::ran;
}

// words are the lines that say how the run ended, around lastwords, where
// the raw file's lines are: what came before them, the line that holds
// them (a stop says both on one line), and what the last look found.
std::vector<std::string> words(const RunOutcome &o, const Naming &n, const std::string &lastwords);

// status is the run's outcome beside the summary's: a stop ends the
// program by its signal; a run whose lines are summarised fails when a
// task was given up or something of it may be left.
stops::Outcome status(const RunOutcome &o);

}  // namespace speedgauge::fleet

#endif
