/*
 * Holds the move-ordering counts and resets them; solve does so before each search, so none
 * inherits another's counts.
 */
#include "search/history.hpp"

namespace speedgauge {

int history[2][BOARD_BITS];

void inithistory()
{
    for (auto &counts : history)
        for (int c = 0; c < BOARD_COLUMNS; c++)
            for (int r = 0; r < BOARD_ROWS; r++) {
                const int cell = c * COLUMN_BITS + r;
                counts[cell] = INITIAL_HISTORY.cell[cell];
            }
}

}  // namespace speedgauge
