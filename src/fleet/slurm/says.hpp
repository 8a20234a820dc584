// What srun says on its standard error: its own messages, read as srun
// --verbose writes them, and the tasks' lines, each with its task's label.
#ifndef SPEEDGAUGE_FLEET_SLURM_SAYS_HPP
#define SPEEDGAUGE_FLEET_SLURM_SAYS_HPP

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace speedgauge::fleet::slurm {

// rangelist reads "3" or "0-2,5" (Slurm's task lists) into its numbers in
// order: none for anything else, for numbers of more than 9 digits, or for
// more than limit numbers in all.
std::optional<std::vector<int>> rangelist(std::string_view list, std::size_t limit = 1 << 20);

struct Labelled {
    std::optional<int> task;  // none for a line without a label
    std::string text;
};

// unlabel takes srun's "N: " (right-aligned: " 3: ") off a line.
Labelled unlabel(std::string_view line);

// What a line of srun's own says.
struct SrunSays {
    enum class What {
        chatter,       // nothing this program needs
        queued,        // job waits for resources
        allocated,     // job has its nodes (nodelist, nodecount)
        stepwaits,     // the step cannot be made yet, message says why (inside an allocation)
        launched,      // tasks of step were started on node
        ended,         // tasks on node ended, message says how
        launchfailed,  // the tasks on node could not be started, message says why
        nodefailed,    // node failed
        timelimit,     // the job's time limit is near
        error,         // an error or warning, message holds it after "srun: "
    };
    What what = What::chatter;
    std::optional<long> job;
    std::string node;      // of launched, ended, launchfailed and nodefailed
    std::string nodelist;  // of allocated, as Slurm writes host lists
    std::string step;      // of launched: the step's id, "JOB.STEP"
    std::vector<int> tasks;
    int nodecount = 0;
    std::string message;
};

// srunsays reads a line of srun's standard error; none for a line that is
// not srun's own (a task's, a step daemon's).
std::optional<SrunSays> srunsays(std::string_view line);

}  // namespace speedgauge::fleet::slurm

#endif
