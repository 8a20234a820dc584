/*
 * Builds the srun command line as separate arguments and works out beforehand, where the node
 * choice leaves no doubt, which node each task of a step gets.
 */
#include "fleet/slurm/launch.hpp"

#include <algorithm>

namespace speedgauge::fleet::slurm {

std::vector<std::string> srunargv(const SrunJob &job)
{
    // Each option is one argument of its own, so values need no shell quoting. With
    // --kill-on-bad-exit=0 a task that fails does not end the tasks on the other nodes.
    std::vector<std::string> argv{"srun",
                                  "--label",
                                  "--verbose",
                                  "--ntasks-per-node=1",
                                  "--exclusive",
                                  "--kill-on-bad-exit=0",
                                  "--job-name=speedgauge-fleet",
                                  "--time=" + std::to_string(job.timelimit)};
    if (job.partition)
        argv.push_back("--partition=" + *job.partition);
    if (job.nodes > 0) {
        argv.push_back("--nodes=" + std::to_string(job.nodes));
        argv.push_back("--ntasks=" + std::to_string(job.nodes));
    }
    if (job.nodelist)
        argv.push_back("--nodelist=" + *job.nodelist);
    if (job.nodefile)
        argv.push_back("--nodefile=" + *job.nodefile);
    // The copy goes to /tmp of each node, which every node has, as
    // slurm_bcast_JOB.STEP_NODE; the folder the run starts in may not exist
    // there.
    if (job.broadcast)
        argv.emplace_back("--bcast=/tmp/");
    // srun takes what follows the program's name as the program's own arguments, so every srun
    // option has to be added before this.
    argv.push_back(job.report);
    argv.emplace_back("--json");
    argv.insert(argv.end(), job.reportargs.begin(), job.reportargs.end());
    return argv;
}

std::vector<std::string> stepnodes(const std::vector<std::string> &allocation,
                                   const std::optional<std::vector<std::string>> &asked, int count)
{
    std::vector<std::string> nodes;
    for (const std::string &node : allocation)
        if (!asked || std::find(asked->begin(), asked->end(), node) != asked->end())
            nodes.push_back(node);
    // With n1 to n4 allocated and n2 and n3 asked for, a count of 2 gives n2, n3; a count of 1
    // gives an empty list.
    if (static_cast<int>(nodes.size()) != count)
        nodes.clear();
    return nodes;
}

}  // namespace speedgauge::fleet::slurm
