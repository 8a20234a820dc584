/*
 * Checks the counts by which the search orders its moves: their start values, the points a cutoff
 * shifts between cells, and the choice made from them. The counts are a global table by side and
 * cell, which inithistory sets, rewardcutoff changes and choosemove reads. Moves are given as
 * columns, and height turns a column into the index of its next cell, so a test sets up the
 * position before it rewards or chooses. The table outlives each test, which is why the tests that
 * use it call inithistory first.
 */
#include "search/history.hpp"

#include <gtest/gtest.h>

#include <numeric>

#include "support/counts.hpp"
#include "support/testboard.hpp"

namespace speedgauge {
namespace {

int sum(int side)
{
    return std::accumulate(history[side], history[side] + BOARD_BITS, 0);
}

TEST(History, InitialCountsAreTheLinesThroughEachCell)
{
    const int expected[BOARD_ROWS][BOARD_COLUMNS] = {
        {3, 4, 5, 7, 5, 4, 3},     // row 0
        {4, 6, 8, 10, 8, 6, 4},    // row 1
        {5, 8, 11, 13, 11, 8, 5},  // row 2
        {5, 8, 11, 13, 11, 8, 5},  // row 3
        {4, 6, 8, 10, 8, 6, 4},    // row 4
        {3, 4, 5, 7, 5, 4, 3},     // row 5
    };
    // No cell starts at this value, so one that inithistory skipped would show.
    for (auto &side : history)
        for (int &v : side)
            v = -99;
    // The sentinel slots above the top cells go back to 0 by hand: the check below shows that
    // inithistory leaves them at 0, not that it clears them.
    for (int c = 0; c < BOARD_COLUMNS; c++)
        history[0][c * COLUMN_BITS + BOARD_ROWS] = history[1][c * COLUMN_BITS + BOARD_ROWS] = 0;
    inithistory();
    for (int side = 0; side < 2; side++) {
        for (int c = 0; c < BOARD_COLUMNS; c++) {
            for (int r = 0; r < BOARD_ROWS; r++)
                EXPECT_EQ(history[side][c * COLUMN_BITS + r], expected[r][c])
                    << "side " << side << " column " << c << " row " << r;
            EXPECT_EQ(history[side][c * COLUMN_BITS + BOARD_ROWS], 0) << "sentinel of column " << c;
        }
        // The board has 69 lines of four cells, and each line counts once in each of its cells: 69
        // * 4 = 276.
        EXPECT_EQ(sum(side), 276);
    }
}

// Each row: the moves of a node in the order tried, the index of the one that
// cut off, and what each of their cells gains.
TEST(History, CutoffHandsAPointFromEveryEarlierMove)
{
    struct Case {
        const char *what;
        int side;
        std::vector<int> tried;  // columns
        int cutoff;
    };
    const Case cases[] = {
        {"first move cuts off", 0, {3, 2, 4}, 0},
        {"third move cuts off", 0, {3, 2, 4}, 2},
        {"second side, second move", 1, {6, 0}, 1},
        {"seventh move cuts off", 0, {3, 2, 4, 1, 5, 0, 6}, 6},
    };
    for (const auto &c : cases) {
        // With stones on the board, some next cells lie above the bottom row, so a point booked to
        // the wrong height would be noticed.
        testing::play("4435");
        inithistory();
        const auto before = testing::allcounts();
        rewardcutoff(c.side, c.tried.data(), c.cutoff);
        for (int k = 0; k < static_cast<int>(c.tried.size()); k++) {
            const int cellindex = height[c.tried[static_cast<std::size_t>(k)]];
            // Each earlier move pays one point and the cutoff move collects them; later moves keep
            // theirs. For {3, 2, 4} cut off at index 2, columns 3 and 2 lose 1 and column 4 gains
            // 2, so the side's sum stays 276.
            const int gain = k < c.cutoff ? -1 : k == c.cutoff ? c.cutoff : 0;
            EXPECT_EQ(history[c.side][cellindex] -
                          before[static_cast<std::size_t>(c.side * BOARD_BITS + cellindex)],
                      gain)
                << c.what << ", move " << k;
        }
        for (int cellindex = 0; cellindex < BOARD_BITS; cellindex++)
            EXPECT_EQ(history[1 - c.side][cellindex],
                      before[static_cast<std::size_t>((1 - c.side) * BOARD_BITS + cellindex)])
                << c.what;
        EXPECT_EQ(sum(c.side), 276) << c.what;
    }
}

TEST(History, CountsAreNotClampedAndInitRestoresThem)
{
    testing::play("");
    inithistory();
    const int tried[] = {0, 3};
    for (int n = 0; n < 10; n++)
        rewardcutoff(1, tried, 1);
    // Each of the ten cutoffs moves one point from column 0 to column 3, whose bottom cell is 3 *
    // 7 = 21.
    EXPECT_EQ(history[1][0], 3 - 10);
    EXPECT_EQ(history[1][21], 7 + 10);
    // A negative count orders its cell behind every higher one.
    int candidates[] = {0, 6};
    // Column 0 now counts -7, column 6 still its initial 3.
    EXPECT_EQ(choosemove(history[1], candidates, 0, 2), 6);
    inithistory();
    EXPECT_EQ(history[1][0], 3);
    EXPECT_EQ(history[1][21], 7);
    EXPECT_EQ(sum(1), 276);
}

TEST(History, ChoosemoveTakesTheHighestFrontMostOfEquals)
{
    struct Case {
        const char *what;
        std::vector<int> counts;  // count of each column's next cell
        std::vector<int> candidates;
        int i;
        std::vector<int> after;
    };
    // The highest count from index i on moves to index i, and those it passes shift back by one.
    // In the third row columns 3 and 4 tie at 9; 3 stands further forward and wins, while column 0
    // before index 1 stays put.
    const Case cases[] = {
        {"equal counts: the front one", {5, 5, 5, 5, 5, 5, 5}, {0, 2, 4, 6}, 0, {0, 2, 4, 6}},
        {"strictly higher further back", {1, 1, 1, 1, 1, 1, 9}, {0, 2, 4, 6}, 0, {6, 0, 2, 4}},
        {"the passed ones shift back in order",
         {1, 2, 3, 9, 9, 1, 1},
         {0, 1, 2, 3, 4},
         1,
         {0, 3, 1, 2, 4}},
        {"already in front", {9, 1, 1, 1, 1, 1, 1}, {1, 0, 2}, 1, {1, 0, 2}},
        {"only the untried part competes", {1, 1, 1, 1, 1, 1, 1}, {3, 5, 6}, 2, {3, 5, 6}},
    };
    for (const auto &c : cases) {
        testing::play("");
        int counts[BOARD_BITS] = {};
        for (int col = 0; col < BOARD_COLUMNS; col++)
            counts[height[col]] = c.counts[static_cast<std::size_t>(col)];
        // A copy, since choosemove reorders the list in place.
        std::vector<int> candidates = c.candidates;
        const int chosen =
            choosemove(counts, candidates.data(), c.i, static_cast<int>(candidates.size()));
        EXPECT_EQ(candidates, c.after) << c.what;
        EXPECT_EQ(chosen, c.after[static_cast<std::size_t>(c.i)]) << c.what;
    }
}

}  // namespace
}  // namespace speedgauge
