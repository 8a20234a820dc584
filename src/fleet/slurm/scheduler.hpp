// What the fleet asks of Slurm beside srun: the nodes and their states
// (sinfo), a job's state (squeue), a cancel (scancel) and the names of a host
// list (scontrol). Each command runs within a bound; a wait for one drains
// srun's outputs all the while, when it is given.
#ifndef SPEEDGAUGE_FLEET_SLURM_SCHEDULER_HPP
#define SPEEDGAUGE_FLEET_SLURM_SCHEDULER_HPP

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "process/child.hpp"

namespace speedgauge::fleet {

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

// JobState is Slurm's state and pending reason of a job; state is "" when
// it is not known.
struct JobState {
    std::string state;
    std::string reason;
};

// jobstate asks squeue; a stop told to also.stops ends the wait.
JobState jobstate(long job, const process::Also &also = {});

// neverreason tells whether a pending reason of Slurm's can never clear by
// waiting: a request over a limit of the partition, of the QOS or of the
// account, or one that names what is not there.
bool neverreason(std::string_view reason);

// scancel cancels the job; false when it could not.
bool scancel(long job, const process::Also &also = {});

// hostnames asks Slurm for the names of a host list, in its order.
std::optional<std::vector<std::string>> hostnames(const std::string &list);

}  // namespace speedgauge::fleet

#endif
