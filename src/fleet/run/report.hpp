// What a run reads of the report program's own options, whatever engine
// runs it: the time limit they need, whether they make a report at all, and
// how long a report of them is.
#ifndef SPEEDGAUGE_FLEET_RUN_REPORT_HPP
#define SPEEDGAUGE_FLEET_RUN_REPORT_HPP

#include <cstdint>
#include <string>
#include <vector>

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

}  // namespace speedgauge::fleet

#endif
