// The Slurm commands beside srun, and their answers read: the nodes and
// their states (sinfo), a job's or step's state (squeue), a cancel
// (scancel) and the names of a host list (scontrol). Each command runs
// within a bound, which the caller may shorten to keep a deadline of its
// own; a wait for one drains srun's outputs all the while, when it is
// given. A controller that
// cannot be reached is told apart from a job that is not there.
#ifndef SPEEDGAUGE_FLEET_SLURM_COMMANDS_HPP
#define SPEEDGAUGE_FLEET_SLURM_COMMANDS_HPP

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "process/child.hpp"

namespace speedgauge::fleet::slurm {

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

// QUERY_BOUND is how long a question to Slurm may take; a controller that
// answers takes a fraction of a second.
constexpr auto QUERY_BOUND = std::chrono::seconds(10);

// JobState is Slurm's state and pending reason of a job, or of a step (whose
// reason is ""); state is "" when it is not known: unreachable then says
// why when the controller could not be reached (its own words, or that it
// did not answer in time), gone tells that Slurm knows no such job or
// step any more, and interrupted that a stop cut the question short, so
// that nothing is known.
struct JobState {
    std::string state;
    std::string reason;
    std::string unreachable;
    bool gone = false;
    bool interrupted = false;
};

// jobstate asks squeue of a job, by its id, within bound; a stop told to
// also.stops ends the wait.
JobState jobstate(const std::string &job, const process::Also &also = {},
                  std::chrono::steady_clock::duration bound = QUERY_BOUND);

// stepstate asks squeue of a step, "JOB.STEP", within bound.
JobState stepstate(const std::string &step, const process::Also &also = {},
                   std::chrono::steady_clock::duration bound = QUERY_BOUND);

// nolongerholds tells whether a job or step of that state has ended or is
// ending, so that it holds its nodes no longer.
bool nolongerholds(const JobState &state);

// neverreason tells whether a pending reason of Slurm's can never clear by
// waiting: a request over a limit of the partition, of the QOS or of the
// account, or one that names what is not there.
bool neverreason(std::string_view reason);

// scancel cancels a job, "JOB", or a step, "JOB.STEP", within bound; "" when
// it did, else why not, in scancel's words.
std::string scancel(const std::string &target, const process::Also &also = {},
                    std::chrono::steady_clock::duration bound = QUERY_BOUND);

// unreachable tells whether a Slurm command's error says that the
// controller could not be reached, or that the command had no answer
// within its bound.
bool unreachable(std::string_view error);

// hostnames asks Slurm for the names of a host list, in its order.
std::optional<std::vector<std::string>> hostnames(const std::string &list);

}  // namespace speedgauge::fleet::slurm

#endif
