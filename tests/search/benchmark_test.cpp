// The benchmark solve: its value and its store count are the signature of
// the work that every build must do alike. Takes tens of seconds.
#include <gtest/gtest.h>

#include "search/search.hpp"
#include "support/testboard.hpp"
#include "transtable/transtable.hpp"

namespace speedgauge {
namespace {

constexpr std::uint64_t BENCHMARK_STORES = 72936946;

TEST(Benchmark, SolvesToADrawWithTheStandardStoreCount)
{
    trans_init();
    testing::play("13333111");
    emptyTT();
    EXPECT_EQ(solve(), SCORE_DRAW);
    EXPECT_EQ(posed, BENCHMARK_STORES);
    EXPECT_EQ(bookply, 8);
    EXPECT_EQ(testing::movestring(), "13333111") << "the position is restored";
    std::printf("benchmark solve: %d ms of user CPU time, %llu stores\n", msecs - 1,
                static_cast<unsigned long long>(posed));
}

}  // namespace
}  // namespace speedgauge
