// The work signature of the quick tests: a few openings that solve in a
// fraction of a second, each with its value and exact store count. Between
// them they run through cut-offs that reward the history, bound probes that
// narrow the window or merge into a draw, draws that cut off early, and
// stores that go to either slot, so that a change to any of these rules
// changes a count here, not only in the full benchmark solve.
#include <gtest/gtest.h>

#include <cstdint>

#include "search/search.hpp"
#include "support/testboard.hpp"
#include "transtable/transtable.hpp"

namespace speedgauge {
namespace {

TEST(WorkSignature, EveryOpeningMakesItsValueAndStoreCount)
{
    if (ht == nullptr)
        trans_init();
    const struct {
        const char *opening;
        int value;
        std::uint64_t stores;
    } cases[] = {
        {"44444455", SCORE_WIN, 488842},
        {"11166231756545", SCORE_LOSS, 484859},
        {"2674447743775", SCORE_DRAW, 347250},
        {"1216363476", SCORE_WIN, 361514},
    };
    for (const auto &c : cases) {
        testing::play(c.opening);
        emptyTT();
        EXPECT_EQ(solve(), c.value) << c.opening;
        EXPECT_EQ(posed, c.stores) << c.opening;
        EXPECT_EQ(testing::movestring(), c.opening) << "the position is restored";
    }
}

}  // namespace
}  // namespace speedgauge
