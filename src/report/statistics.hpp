// The statistics of the run times: minimum, median, maximum, spread, and a
// confidence interval for the median that assumes nothing about how the
// times are distributed.
#ifndef SPEEDGAUGE_REPORT_STATISTICS_HPP
#define SPEEDGAUGE_REPORT_STATISTICS_HPP

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace speedgauge::report {

struct TimeStats {
    std::int64_t min;
    std::int64_t median;
    std::int64_t max;
    double spreadpercent;  // (max - min) / median, 0 for a median of 0
};

// timestats takes one time or more. The median of an even count is the lower
// of the two middle times, so that it is a time that was measured and stays
// whole milliseconds for the allowance.
TimeStats timestats(std::vector<std::int64_t> msecs);

// MIN_INTERVAL_RUNS is the fewest runs whose extremes already cover the
// median with 95 % confidence: 1 - 2 / 2^6 = 96.9 %, where five runs give
// only 93.8 %.
constexpr std::size_t MIN_INTERVAL_RUNS = 6;

// medianranks gives the 1-based ranks (k, n + 1 - k) of the sorted times
// that bound the 95 % confidence interval of the median of n runs, or nothing
// below MIN_INTERVAL_RUNS.
//
// The method: each time lies below the true median with probability 1/2, so
// the number of times below it is binomial(n, 1/2), and the interval from
// the k-th smallest to the k-th largest time misses the median with
// probability 2 P(B <= k - 1). k is the largest rank for which that is at
// most 5 %, so the interval is the narrowest of this form that holds with at
// least 95 % confidence.
std::optional<std::pair<std::size_t, std::size_t>> medianranks(std::size_t n);

// medianinterval is the interval of medianranks over the times, in any
// order, as [lower, upper] milliseconds.
std::optional<std::pair<std::int64_t, std::int64_t>>
medianinterval(std::vector<std::int64_t> msecs);

}  // namespace speedgauge::report

#endif
