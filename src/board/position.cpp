/*
 * Keeps the one shared position and its slower operations; replay adds to whatever position is
 * current, so reset comes first for a fresh game.
 */
#include "board/position.hpp"

#include <cstdio>

namespace speedgauge {

Bitboard color[2];
std::int8_t height[BOARD_COLUMNS];
int moves[BOARD_CELLS];
int nplies;

void reset()
{
    nplies = 0;
    color[0] = color[1] = 0;
    for (int c = 0; c < BOARD_COLUMNS; c++)
        height[c] = static_cast<std::int8_t>(c * COLUMN_BITS);
}

int replay(const char *line)
{
    int played = 0;
    for (const char *p = line; *p != '\0' && *p != static_cast<char>(-1); p++) {
        if (*p < '1' || *p > '7')
            continue;
        const int c = *p - '1';
        // Only the side that moved last can have just completed a line, so its stones alone are
        // tested.
        if (!isplayable(c) || haswon(color[(nplies & 1) ^ 1]))
            break;
        makemove(c);
        played++;
    }
    return played;
}

void printMoves()
{
    for (int p = 0; p < nplies; p++)
        std::printf("%d", moves[p] + 1);
}

}  // namespace speedgauge
