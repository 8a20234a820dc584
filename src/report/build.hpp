// The build of this program, and the batch scheduler's task it runs as: what
// the report records beside the machine so that a figure can be traced.
#ifndef SPEEDGAUGE_REPORT_BUILD_HPP
#define SPEEDGAUGE_REPORT_BUILD_HPP

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace speedgauge::report {

struct Build {
    std::string version;   // the project's version, "1.0.0"
    std::string compiler;  // as the compiler names itself, "gcc 12.2.0"
    int bits;              // 32 or 64
    bool linkedstatic;     // no program interpreter: linked statically
};

// thisbuild describes the running program; whether it is static is read from
// its own program headers.
Build thisbuild();

// Scheduler is the Slurm task the report runs as. A field whose variable is
// missing or is no number where one is due is absent.
struct Scheduler {
    std::optional<std::int64_t> job_id;  // SLURM_JOB_ID
    std::optional<std::string> node;     // SLURMD_NODENAME
    std::optional<std::int64_t> task;    // SLURM_PROCID
};

// Environment looks a variable up, as getenv does: nullptr when it is unset.
using Environment = std::function<const char *(const char *)>;

// readscheduler gives nothing when SLURM_JOB_ID is unset: no Slurm task.
std::optional<Scheduler> readscheduler(const Environment &environment);

}  // namespace speedgauge::report

#endif
