/*
 * Fills a Scheduler from environment variables: a set SLURM_JOB_ID selects Slurm's variables, and
 * the fleet's are looked up only without it.
 */
#include "report/scheduler.hpp"

#include <cstdint>
#include <limits>

#include "common/numbers.hpp"

namespace speedgauge::report {

namespace {

// whole reads a variable that holds a whole number.
std::optional<std::int64_t> whole(const char *text)
{
    // The null test keeps an unset variable from wholedecimal, and the limit keeps the cast below
    // in range.
    const auto value =
        text != nullptr
            ? wholedecimal(text,
                           static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            : std::nullopt;
    if (!value)
        return std::nullopt;
    return static_cast<std::int64_t>(*value);
}

}  // namespace

std::optional<Scheduler> readscheduler(const Environment &environment)
{
    const char *job = environment("SLURM_JOB_ID");
    // Being set is what decides, not the content: a job id that is no number still gives a Slurm
    // task, with job_id absent.
    if (job == nullptr) {
        const char *node = environment("SPEEDGAUGE_FLEET_NODE");
        if (node == nullptr)
            return std::nullopt;
        return Scheduler{std::nullopt, std::string(node),
                         whole(environment("SPEEDGAUGE_FLEET_TASK")), true};
    }
    const char *node = environment("SLURMD_NODENAME");
    return Scheduler{whole(job), node != nullptr ? std::optional<std::string>(node) : std::nullopt,
                     whole(environment("SLURM_PROCID")), false};
}

}  // namespace speedgauge::report
