// Running srun and watching it to its end: starting it, reading its outputs
// into a Collector as they come, the job's state while it waits, the stop
// signals, the progress line, and tearing it down.
#ifndef SPEEDGAUGE_FLEET_SLURM_SUPERVISE_HPP
#define SPEEDGAUGE_FLEET_SLURM_SUPERVISE_HPP

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "fleet/slurm/collector.hpp"

namespace speedgauge::fleet {

// What the last look at the job (or, inside an allocation, at the step)
// found once srun had gone.
enum class Left {
    nothing,    // it has ended, or srun never had one
    cancelled,  // it was still there, and is cancelled now
    unknown,    // the controller could not be reached: it may be there still
};

// How a run of srun went.
struct SrunRun {
    bool started = false;  // srun could be started
    std::string fault;     // why it could not
    int status = 0;        // srun's exit status, or 128 + the signal that ended it
    int signal = 0;        // the signal that ended srun, 0 when it exited
    int stopsignal = 0;    // the signal that stopped this program, 0 for none
    // Slurm can never run the request: its pending reason; or the wait of
    // --wait ran out (the reason then is the last one Slurm or srun gave).
    std::string never;
    bool waitedout = false;
    std::string reason;  // Slurm's last pending reason
    // unreachable: the controller could not be reached when last asked, in
    // the words of the command that asked; "" when it answered.
    std::string unreachable;
    bool cancelled = false;  // the controller took the teardown's cancel
    Left left = Left::nothing;
    std::string target;  // what was looked at last: "JOB", or "JOB.STEP" inside an allocation
};

struct Watch {
    std::optional<std::chrono::steady_clock::duration> wait;  // --wait, none for no bound
    bool progress = false;                                    // show the progress line
    int timelimit = 0;                                        // minutes
    // inside: srun runs inside the user's allocation, as a step of it; a
    // stop ends the step, never the job.
    bool inside = false;
    // How long srun has to end after a stop before it is killed: srun
    // itself ends soon after the job is cancelled.
    std::chrono::steady_clock::duration grace = std::chrono::seconds(15);
    // How long the last look asks again a controller that cannot be reached.
    std::chrono::steady_clock::duration askagain = std::chrono::seconds(30);
};

// runsrun runs srun with argv and collects what it prints into collector.
// srun dies with this program (it gets SIGTERM when the program dies, which
// makes it cancel the job, or end its step) and runs in a process group of
// its own. A stop signal while it runs is passed to srun as SIGTERM and
// cancels the job (scancel JOB as soon as its id is known), or inside an
// allocation only the step (scancel JOB.STEP: the allocation is the user's,
// and a requeue of it is Slurm's to finish); srun's process group is killed
// when srun has not ended watch.grace after the first stop, and it is no
// longer waited for a grace after that. Every bound is kept by this
// program's clock, whether or not the controller answers: watch.wait runs
// from srun's start until the job (inside an allocation, the step) starts,
// and ends the run as a reason that can never clear does (read from Slurm
// every second while the job waits); both cancel what waits. Once srun has
// gone, the job (or step) is looked at a last time and cancelled if it is
// still there; a controller that cannot be reached is asked again for
// watch.askagain, and then named.
SrunRun runsrun(const std::vector<std::string> &argv, Collector &collector, const Watch &watch);

}  // namespace speedgauge::fleet

#endif
