// The statistics of the run times: the summary from a table, and the
// median's confidence interval against a brute-force binomial count.
#include "report/statistics.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <random>
#include <vector>

namespace speedgauge::report {
namespace {

TEST(Statistics, MinimumLowerMedianMaximumAndSpread)
{
    struct Case {
        std::vector<std::int64_t> msecs;
        TimeStats expected;
    };
    const std::int64_t big = std::int64_t{1} << 40;
    const Case cases[] = {
        {{7}, {7, 7, 7, 0.0}},
        {{10, 10}, {10, 10, 10, 0.0}},
        {{3, 1, 2}, {1, 2, 3, 100.0}},
        {{4, 1, 3, 2}, {1, 2, 4, 150.0}},  // the lower of 2 and 3
        {{20, 10}, {10, 10, 20, 100.0}},
        {{100, 90, 110, 105, 95}, {90, 100, 110, 20.0}},
        {{0, 0, 5}, {0, 0, 5, 0.0}},  // no spread of a median of 0
        {{big, big + big / 2, big / 2}, {big / 2, big, big + big / 2, 100.0}},
    };
    for (const auto &c : cases) {
        const TimeStats s = timestats(c.msecs);
        EXPECT_EQ(s.min, c.expected.min);
        EXPECT_EQ(s.median, c.expected.median);
        EXPECT_EQ(s.max, c.expected.max);
        EXPECT_DOUBLE_EQ(s.spreadpercent, c.expected.spreadpercent);
    }
}

// bruteforceranks counts, for n fair coin flips, the ways to have fewer than
// k heads with Pascal's triangle in exact integers, and takes the largest k
// whose two tails together stay within 5 %: 2 S / 2^n <= 1 / 20, that is
// 40 S <= 2^n. k = 0 means no interval reaches 95 %.
std::optional<std::pair<std::size_t, std::size_t>> bruteforceranks(std::size_t n)
{
    std::vector<std::uint64_t> row{1};
    for (std::size_t i = 0; i < n; i++) {
        std::vector<std::uint64_t> next(row.size() + 1, 0);
        for (std::size_t j = 0; j < row.size(); j++) {
            next[j] += row[j];
            next[j + 1] += row[j];
        }
        row = next;
    }
    std::size_t k = 0;
    std::uint64_t below = 0;
    for (std::size_t i = 0; 2 * i < n; i++) {
        below += row[i];
        if (40 * below > (std::uint64_t{1} << n))
            break;
        k = i + 1;
    }
    if (k == 0)
        return std::nullopt;
    return std::make_pair(k, n + 1 - k);
}

TEST(Statistics, MedianRanksAgreeWithAnExactBinomialCount)
{
    // 58 is as far as 40 * 2^(n-1) stays within 64 bits.
    for (std::size_t n = 1; n <= 58; n++)
        EXPECT_EQ(medianranks(n), bruteforceranks(n)) << n << " runs";
    // Known values: all six for 6 runs, the 2nd and 8th of 9, 10th and 21st of 30.
    EXPECT_EQ(medianranks(5), std::nullopt);
    EXPECT_EQ(medianranks(6), std::make_pair(std::size_t{1}, std::size_t{6}));
    EXPECT_EQ(medianranks(9), std::make_pair(std::size_t{2}, std::size_t{8}));
    EXPECT_EQ(medianranks(30), std::make_pair(std::size_t{10}, std::size_t{21}));
    EXPECT_EQ(medianranks(100), std::make_pair(std::size_t{40}, std::size_t{61}));
}

TEST(Statistics, MedianIntervalPicksThoseRanksFromTimesInAnyOrder)
{
    std::mt19937 shuffle(12345);
    for (std::size_t n = 1; n <= 30; n++) {
        std::vector<std::int64_t> msecs(n);
        std::iota(msecs.begin(), msecs.end(), 1001);  // the k-th smallest is 1000 + k
        std::shuffle(msecs.begin(), msecs.end(), shuffle);
        const auto interval = medianinterval(msecs);
        const auto ranks = bruteforceranks(n);
        ASSERT_EQ(interval.has_value(), ranks.has_value()) << n;
        if (ranks) {
            EXPECT_EQ(interval->first, 1000 + static_cast<std::int64_t>(ranks->first)) << n;
            EXPECT_EQ(interval->second, 1000 + static_cast<std::int64_t>(ranks->second)) << n;
        }
    }
}

}  // namespace
}  // namespace speedgauge::report
