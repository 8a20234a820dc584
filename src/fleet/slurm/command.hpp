// The srun command that runs speedgauge-report on every node, one task a
// node, and its time limit.
#ifndef SPEEDGAUGE_FLEET_SLURM_COMMAND_HPP
#define SPEEDGAUGE_FLEET_SLURM_COMMAND_HPP

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fleet/engine/engine.hpp"

namespace speedgauge::fleet {

// The default time limit. The benchmark's solve takes about 35 s on a
// current server core that other work keeps busy; a core of twenty years ago
// (a 2 GHz Core 2 or Opteron, with its slower memory) takes a few times as
// long. MINUTES_A_RUN gives every run ten minutes, more than four times the
// slowest of those, and the copies of --copies are counted as if they ran
// one after the other, which holds on any machine however they share its
// memory. START_MINUTES covers starting the program and reading the machine.
constexpr int MINUTES_A_RUN = 10;
// MAX_TIME_LIMIT is the longest time limit --time-limit takes, the default
// too.
constexpr int MAX_TIME_LIMIT = 1000000;
constexpr int START_MINUTES = 5;

// defaulttimelimit is the default for the report options given:
// START_MINUTES + MINUTES_A_RUN x runs x copies, with --runs and --copies
// read as speedgauge-report reads them (1 when not given or not a number).
int defaulttimelimit(const std::vector<std::string> &reportargs);

// noreport names a report option that makes the report program print
// something else than a report (--help, -h, --version), "" when none does.
std::string noreport(const std::vector<std::string> &reportargs);

// reportbytes is about how long, at most, a report line of the report
// options given is: a few kB and a few hundred bytes a copy of each run.
std::uint64_t reportbytes(const std::vector<std::string> &reportargs);

// srunargv is the command: srun with one task a node, exclusive, within the
// time limit, each running report --json with the report options; with
// broadcast, srun copies report to /tmp of each node first.
//
// srun runs with --label, so that each line of the tasks' output comes with
// its task number, and with --verbose, so that it says as soon as Slurm gives
// them the job's id, the node of each task and how each task ended
// (says.hpp).
std::vector<std::string> srunargv(const RunOptions &options);

// stepnodes is the node of each task of a run inside an allocation, in
// Slurm's order, from the allocation's nodes and those the run asked for
// (none: any): the allocation's nodes that were asked for, when they are
// exactly count, one task a node; else none, since which nodes a step of
// fewer nodes takes is Slurm's choice, which only srun's launch lines name.
std::vector<std::string> stepnodes(const std::vector<std::string> &allocation,
                                   const std::optional<std::vector<std::string>> &asked, int count);

}  // namespace speedgauge::fleet

#endif
