// Warnings: what makes a figure of the report doubtful, decided from the
// figures alone. A warning is a code and a sentence; it goes into the result
// beside the figures and never changes the exit status.
//
// Each threshold lets an idle machine pass: the ones in milliseconds sit
// above the granularity of the clocks (a clock tick of /proc/stat is 10 ms),
// so that a run of a few milliseconds is not flagged for the resolution of
// its clocks.
#ifndef SPEEDGAUGE_REPORT_WARNINGS_HPP
#define SPEEDGAUGE_REPORT_WARNINGS_HPP

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "report/machine.hpp"
#include "report/runclock.hpp"
#include "report/statistics.hpp"

namespace speedgauge::report {

// busy: before the first run, another runnable process, or a 1-minute load
// of BUSY_LOAD or more.
constexpr double BUSY_LOAD = 1.0;

// waited: wall time above user plus system time by more than WAITED_PERCENT
// of the CPU time and more than WAITED_MIN_MS.
constexpr std::int64_t WAITED_PERCENT = 5;
constexpr std::int64_t WAITED_MIN_MS = 10;

// stolen: steal above STOLEN_PERCENT of the wall time and above
// STOLEN_MIN_MS, one clock tick.
constexpr std::int64_t STOLEN_PERCENT = 1;
constexpr std::int64_t STOLEN_MIN_MS = 10;

// swapped: any major page fault during a run.

// spread: two runs or more whose (max - min) / median exceeds SPREAD_PERCENT
// while max - min exceeds SPREAD_MIN_MS. Runs of a fraction of a second
// differ by some tens of milliseconds on an idle machine (caches, the
// clock's frequency, a virtual machine's host), which tells nothing of its
// speed; the calibration's own runs of tens of seconds meet the percentage
// long before the floor.
constexpr double SPREAD_PERCENT = 5.0;
constexpr std::int64_t SPREAD_MIN_MS = 100;

struct Warning {
    std::string code;  // "busy", "waited", "stolen", "swapped", "spread"
    std::string message;
};

// Timed is one timed solve and how a warning names it: "run 3", or with
// copies "run 3, copy 2 on CPU 5".
struct Timed {
    std::string who;
    RunFigures figures;
};

// decidewarnings gives the warnings for conditions, the timed solves in the
// order they ran and the statistics of all their times. stealcpus is how many
// CPUs the steal figures add up (1 when pinned): a run loses time only to
// its share of them. The order is busy, then each solve's waited, stolen,
// swapped, then spread.
std::vector<Warning> decidewarnings(const Conditions &conditions, const std::vector<Timed> &timed,
                                    const TimeStats &stats, int stealcpus);

}  // namespace speedgauge::report

#endif
