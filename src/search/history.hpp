// The history table that orders the moves of the search: for each side and
// each cell, a count of how well a stone dropped there has served that side.
// A cut-off hands one point from every move tried before it to the move that
// cut off, so each side's counts keep the sum they start with.
#ifndef SPEEDGAUGE_SEARCH_HISTORY_HPP
#define SPEEDGAUGE_SEARCH_HISTORY_HPP

#include "board/position.hpp"

namespace speedgauge {

// linesthrough counts the lines of four wholly on the board that pass through
// the cell of the given column and row.
constexpr int linesthrough(int column, int row)
{
    constexpr int steps[4][2] = {{1, 0}, {0, 1}, {1, 1}, {1, -1}};
    int lines = 0;
    for (const auto &step : steps) {
        for (int back = 0; back < 4; back++) {
            const int c0 = column - back * step[0];
            const int r0 = row - back * step[1];
            const int c3 = c0 + 3 * step[0];
            const int r3 = r0 + 3 * step[1];
            if (c0 >= 0 && c3 < BOARD_COLUMNS && r0 >= 0 && r0 < BOARD_ROWS && r3 >= 0 &&
                r3 < BOARD_ROWS)
                lines++;
        }
    }
    return lines;
}

// HistoryCounts is one side's row of the table, indexed by bit index; the
// sentinel entries are never read or written.
struct HistoryCounts {
    int cell[BOARD_BITS];
};

constexpr HistoryCounts initialcounts()
{
    HistoryCounts counts{};
    for (int c = 0; c < BOARD_COLUMNS; c++)
        for (int r = 0; r < BOARD_ROWS; r++)
            counts.cell[c * COLUMN_BITS + r] = linesthrough(c, r);
    return counts;
}

constexpr HistoryCounts INITIAL_HISTORY = initialcounts();
constexpr int LINES_OF_FOUR = 69;  // 24 horizontal, 21 vertical, 24 diagonal

constexpr int sumcounts(const HistoryCounts &counts)
{
    int sum = 0;
    for (int v : counts.cell)
        sum += v;
    return sum;
}

static_assert(sumcounts(INITIAL_HISTORY) == 4 * LINES_OF_FOUR, "every line counts at its 4 cells");
static_assert(INITIAL_HISTORY.cell[0] == 3 && INITIAL_HISTORY.cell[3 * COLUMN_BITS + 2] == 13,
              "a corner lies on 3 lines, a centre cell on 13");

// history[side][cell]: side is nplies & 1 of the position the move is made in.
extern int history[2][BOARD_BITS];

// inithistory gives both sides the initial counts; sentinel entries stay 0.
void inithistory();

// choosemove brings the untried candidate (from position i on) whose next
// cell has the highest count to position i, the front-most of equals, moves
// the ones it passes back by one, and returns its column.
inline int choosemove(const int *counts, int *candidates, int i, int count)
{
    int best = i;
    int bestcount = counts[height[candidates[i]]];
    for (int j = i + 1; j < count; j++) {
        const int v = counts[height[candidates[j]]];
        if (v > bestcount) {
            bestcount = v;
            best = j;
        }
    }
    const int c = candidates[best];
    for (; best > i; best--)
        candidates[best] = candidates[best - 1];
    candidates[i] = c;
    return c;
}

// rewardcutoff applies a cut-off by the move at tried[i] at a node where side
// is to move: the i moves tried before it give it a point each. Each move is
// named by its column, whose height is the cell its stone fell into.
inline void rewardcutoff(int side, const int *tried, int i)
{
    if (i == 0)
        return;
    for (int k = 0; k < i; k++)
        history[side][height[tried[k]]]--;
    history[side][height[tried[i]]] += i;
}

}  // namespace speedgauge

#endif
