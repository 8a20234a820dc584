// The srun command that runs speedgauge-report on every node, one task a
// node, and the nodes of a step.
#ifndef SPEEDGAUGE_FLEET_SLURM_LAUNCH_HPP
#define SPEEDGAUGE_FLEET_SLURM_LAUNCH_HPP

#include <optional>
#include <string>
#include <vector>

namespace speedgauge::fleet::slurm {

// SrunJob is what srun is asked: the nodes, by count and by a node list or
// a file that names them, one a line (--all's, however many they are); the
// report program and its options; the time limit in minutes.
struct SrunJob {
    std::optional<std::string> partition;
    // nodes: how many nodes, and so tasks; always given, so that srun never
    // takes a count from the environment it inherits, as SLURM_NNODES and
    // SLURM_NTASKS of a step it is started in.
    int nodes = 0;
    std::optional<std::string> nodelist;
    std::optional<std::string> nodefile;
    bool broadcast = false;
    std::string report;
    std::vector<std::string> reportargs;
    int timelimit = 0;
};

// srunargv is the command: srun with one task a node, exclusive, within the
// time limit, each running report --json with the report options; with
// broadcast, srun copies report to /tmp of each node first.
//
// srun runs with --label, so that each line of the tasks' output comes with
// its task number, and with --verbose, so that it says as soon as Slurm gives
// them the job's id, the node of each task and how each task ended
// (says.hpp).
std::vector<std::string> srunargv(const SrunJob &job);

// stepnodes is the node of each task of a run inside an allocation, in
// Slurm's order, from the allocation's nodes and those the run asked for
// (none: any): the allocation's nodes that were asked for, when they are
// exactly count, one task a node; else none, since which nodes a step of
// fewer nodes takes is Slurm's choice, which only srun's launch lines name.
std::vector<std::string> stepnodes(const std::vector<std::string> &allocation,
                                   const std::optional<std::vector<std::string>> &asked, int count);

}  // namespace speedgauge::fleet::slurm

#endif
