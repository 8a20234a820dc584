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

#include "report/build.hpp"
#include "report/machine.hpp"
#include "report/measure.hpp"
#include "report/statistics.hpp"
#include "report/warnings.hpp"

namespace speedgauge::report {

constexpr int FORMAT_VERSION = 2;

struct Report {
    std::string opening;
    bool benchmark;
    std::vector<Run> runs;  // one or more, in the order they ran
    Machine machine;
    Build build;
    std::optional<Scheduler> scheduler;
    Conditions conditions;

    // Set by conclude.
    Summary summary;
    std::optional<std::pair<std::int64_t, std::int64_t>> interval;
    double allowance;  // seconds, for the median
    std::vector<Warning> warnings;
};

// times is the msecs of every run, in the order they ran.
std::vector<std::int64_t> times(const Report &report);

// allowancefor is the allowance speedgauge would print for msecs; beyond the
// int that speedgauge counts in it is the same rule, msecs / 25 rounded up.
double allowancefor(std::int64_t msecs);

// conclude sets the summary, the interval, the allowance and the warnings
// from the runs and the conditions.
void conclude(Report &report);

// standardwork is empty for an opening other than the benchmark, else
// whether every run made STANDARD_STORES stores.
std::optional<bool> standardwork(const Report &report);

struct Verdict {
    int status;
    std::string message;  // for standard error, "" when all is well
};

// verdict is 3 when the benchmark did not do the standard work, 1 when the
// runs of another opening did not all do the same work, else 0.
Verdict verdict(const Report &report);

}  // namespace speedgauge::report

#endif
