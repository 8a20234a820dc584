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

// How a run of srun went.
struct SrunRun {
    bool started = false;  // srun could be started
    std::string fault;     // why it could not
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
// makes it cancel the job) and runs in a process group of its own. A stop
// signal while it runs cancels the job (scancel, as soon as its id is known)
// and is passed to srun as SIGTERM; srun's process group is killed when srun
// has not ended watch.grace after the first stop, and it is no longer waited
// for a grace after that. While the job waits, its state is read from Slurm
// every second: a reason that can never clear ends the run, as does a wait
// longer than watch.wait; both cancel the job.
SrunRun runsrun(const std::vector<std::string> &argv, Collector &collector, const Watch &watch);

}  // namespace speedgauge::fleet

#endif
