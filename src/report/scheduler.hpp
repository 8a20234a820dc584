// The batch scheduler's task the report runs as: what the report records
// beside the machine so that a figure can be traced to its job and node.
#ifndef SPEEDGAUGE_REPORT_SCHEDULER_HPP
#define SPEEDGAUGE_REPORT_SCHEDULER_HPP

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace speedgauge::report {

// Scheduler is the Slurm task the report runs as, or the task a fleet's
// engine started it as outside a scheduler's job, which names the node as
// the fleet asked for it. A field whose variable is missing or is no number
// where one is due is absent.
struct Scheduler {
    std::optional<std::int64_t> job_id;  // SLURM_JOB_ID
    std::optional<std::string> node;     // SLURMD_NODENAME, or SPEEDGAUGE_FLEET_NODE
    std::optional<std::int64_t> task;    // SLURM_PROCID, or SPEEDGAUGE_FLEET_TASK
    bool fleet = false;                  // the fleet's task, not Slurm's
};

// Environment looks a variable up, as getenv does: nullptr when it is unset.
using Environment = std::function<const char *(const char *)>;

// readscheduler gives nothing when neither SLURM_JOB_ID nor
// SPEEDGAUGE_FLEET_NODE is set: no task of a scheduler or of a fleet.
std::optional<Scheduler> readscheduler(const Environment &environment);

}  // namespace speedgauge::report

#endif
