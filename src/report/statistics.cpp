#include "report/statistics.hpp"

#include <algorithm>
#include <utility>

#include "common/median.hpp"

namespace speedgauge::report {

TimeStats timestats(std::vector<std::int64_t> msecs)
{
    const auto [least, most] = std::minmax_element(msecs.begin(), msecs.end());
    const std::int64_t min = *least;
    const std::int64_t max = *most;
    const std::int64_t median = lowermedian(std::move(msecs));
    const double spread =
        median > 0 ? 100.0 * static_cast<double>(max - min) / static_cast<double>(median) : 0.0;
    return {min, median, max, spread};
}

std::optional<std::pair<std::size_t, std::size_t>> medianranks(std::size_t n)
{
    if (n < MIN_INTERVAL_RUNS)
        return std::nullopt;
    // tail is P(B <= k - 1) for the k tried, summed term by term from
    // P(B = 0) = 2^-n. In doubles the sum is off by about 1e-15 of itself,
    // while for no n up to 100 does an exact sum come within 0.2 % of 2.5 %,
    // so the choice of k is the exact one.
    double term = 1.0;
    for (std::size_t i = 0; i < n; i++)
        term /= 2;
    double tail = 0;
    std::size_t k = 0;
    for (std::size_t i = 0; 2 * i < n; i++) {
        tail += term;
        if (tail > 0.025)
            break;
        k = i + 1;
        term = term * static_cast<double>(n - i) / static_cast<double>(i + 1);
    }
    return std::make_pair(k, n + 1 - k);
}

std::optional<std::pair<std::int64_t, std::int64_t>> medianinterval(std::vector<std::int64_t> msecs)
{
    const auto ranks = medianranks(msecs.size());
    if (!ranks)
        return std::nullopt;
    std::sort(msecs.begin(), msecs.end());
    return std::make_pair(msecs[ranks->first - 1], msecs[ranks->second - 1]);
}

}  // namespace speedgauge::report
