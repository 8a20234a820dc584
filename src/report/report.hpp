// The report: one result model of repeated solves of an opening, with the
// machine, the build and the conditions they ran under, from which the text
// and JSON forms are written. conclude derives every figure the forms show,
// so that no form computes one of its own.
#ifndef SPEEDGAUGE_REPORT_REPORT_HPP
#define SPEEDGAUGE_REPORT_REPORT_HPP

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/build.hpp"
#include "report/copies.hpp"
#include "report/machine.hpp"
#include "report/measure.hpp"
#include "report/scheduler.hpp"
#include "report/statistics.hpp"
#include "report/warnings.hpp"

namespace speedgauge::report {

// CopyAt is where a copy's solve is in a report: copies[run][copy].
struct CopyAt {
    std::size_t run;
    std::size_t copy;
};

struct Report {
    std::string opening;
    bool benchmark;
    // runs has one Run or more, in the order they ran. With copies, a run is
    // that of its slowest copy, the one with the longest time, and copies
    // holds every copy's, [run][copy], in the order of cpus.
    std::vector<Run> runs;
    std::vector<int> cpus;  // one a copy; empty without copies
    std::vector<std::vector<CopyRun>> copies;
    Machine machine;
    Build build;
    std::optional<Scheduler> scheduler;
    Conditions conditions;
    // measured: when the last run ended, in seconds since 1970.
    std::optional<std::int64_t> measured;

    // Set by conclude.
    TimeStats summary;
    std::optional<CopyAt> slowest;  // with copies, the longest solve, the first of equals
    std::optional<std::pair<std::int64_t, std::int64_t>> interval;
    double allowance;  // seconds, for the median
    std::vector<Warning> warnings;
};

// Solve is one timed solve and its name: a run, "run 3", or with copies one
// copy of a run, "run 3, copy 2 on CPU 5".
struct Solve {
    std::string name;
    Run run;
};

// solves lists every solve in the order they ran: each run, or with copies
// every copy, run by run. Every figure over "the runs" is over these.
std::vector<Solve> solves(const Report &report);

// times is the msecs of solves, in the same order.
std::vector<std::int64_t> times(const Report &report);

// slowestcopy is the index of the copy with the longest time in a run of
// copies, the first of equals.
std::size_t slowestcopy(const std::vector<CopyRun> &run);

// copyname is how a warning or the text names copy (0-based) of run (1-based).
std::string copyname(int run, std::size_t copy, int cpu);

// allowancefor is the allowance speedgauge would print for msecs; beyond the
// int that speedgauge counts in it is the same rule, msecs / 25 rounded up.
double allowancefor(std::int64_t msecs);

// conclude sets the summary, the slowest copy, the interval, the allowance
// and the warnings from the runs and the conditions.
void conclude(Report &report);

// standardwork is empty for an opening other than the benchmark, else
// whether every run made STANDARD_STORES stores.
std::optional<bool> standardwork(const Report &report);

struct Verdict {
    int status;
    std::string message;  // for standard error, "" when all is well
};

// verdict is 3 when the benchmark did not do the standard work, 1 when the
// runs (and the copies) of another opening did not all do the same work,
// else 0.
Verdict verdict(const Report &report);

}  // namespace speedgauge::report

#endif
