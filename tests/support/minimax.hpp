// A plain negamax on a grid of cells, sharing nothing with the engine but the
// position it starts from: no table, no threat analysis, no bit tricks. It
// gives the exact value that the search is checked against.
#ifndef SPEEDGAUGE_TESTS_MINIMAX_HPP
#define SPEEDGAUGE_TESTS_MINIMAX_HPP

#include "board/position.hpp"
#include "transtable/score.hpp"

namespace speedgauge::testing {

struct Grid {
    int cell[BOARD_COLUMNS][BOARD_ROWS];  // 0 empty, 1 first player, 2 second
    int fill[BOARD_COLUMNS];
    int plies;
};

inline Grid currentgrid()
{
    Grid g{};
    for (int c = 0; c < BOARD_COLUMNS; c++)
        for (int r = 0; r < BOARD_ROWS; r++) {
            const Bitboard bit = Bitboard{1} << (c * COLUMN_BITS + r);
            g.cell[c][r] = (color[0] & bit) != 0 ? 1 : (color[1] & bit) != 0 ? 2 : 0;
            if (g.cell[c][r] != 0) {
                g.fill[c] = r + 1;
                g.plies++;
            }
        }
    return g;
}

// fourthrough tells whether the stone at (c, r) lies on four of its own.
inline bool fourthrough(const Grid &g, int c, int r)
{
    const int steps[4][2] = {{1, 0}, {0, 1}, {1, 1}, {1, -1}};
    for (const auto &s : steps) {
        int run = 1;
        for (int dir = -1; dir <= 1; dir += 2)
            for (int k = 1; k < 4; k++) {
                const int x = c + dir * k * s[0];
                const int y = r + dir * k * s[1];
                if (x < 0 || x >= BOARD_COLUMNS || y < 0 || y >= BOARD_ROWS ||
                    g.cell[x][y] != g.cell[c][r])
                    break;
                run++;
            }
        if (run >= 4)
            return true;
    }
    return false;
}

// negamax: 1 the side to move wins, 0 a draw, -1 it loses; plain alpha-beta.
inline int negamax(Grid &g, int alpha, int beta)
{
    if (g.plies == BOARD_CELLS)
        return 0;
    const int player = 1 + (g.plies & 1);
    const int order[BOARD_COLUMNS] = {3, 2, 4, 1, 5, 0, 6};
    for (int c : order) {
        if (g.fill[c] == BOARD_ROWS)
            continue;
        g.cell[c][g.fill[c]] = player;
        const bool wins = fourthrough(g, c, g.fill[c]);
        g.cell[c][g.fill[c]] = 0;
        if (wins)
            return 1;
    }
    int best = -1;
    for (int c : order) {
        if (g.fill[c] == BOARD_ROWS)
            continue;
        g.cell[c][g.fill[c]++] = player;
        g.plies++;
        const int v = -negamax(g, -beta, -alpha);
        g.plies--;
        g.cell[c][--g.fill[c]] = 0;
        if (v > best)
            best = v;
        if (best > alpha)
            alpha = best;
        if (alpha >= beta)
            break;
    }
    return best;
}

// exactscore is the value of the current position on the score scale.
inline int exactscore()
{
    Grid g = currentgrid();
    const int v = negamax(g, -1, 1);
    return v > 0 ? SCORE_WIN : v < 0 ? SCORE_LOSS : SCORE_DRAW;
}

}  // namespace speedgauge::testing

#endif
