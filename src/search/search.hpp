// The alpha-beta search and the root solve that times it.
//
// The work the search does is what the program measures: the column order of
// the threat scan, the move choice with its tie-break, the window rules, the
// history updates and the effort of every store decide which positions are
// visited. Nothing in it counts, logs, checks or allocates.
#ifndef SPEEDGAUGE_SEARCH_SEARCH_HPP
#define SPEEDGAUGE_SEARCH_SEARCH_HPP

#include <cstdint>

#include "board/position.hpp"
#include "transtable/score.hpp"

namespace speedgauge {

// bookply is the root's ply count. A node with fewer stones never raises
// alpha and never cuts off; solve sets it to the root's, so every node may.
extern int bookply;

// msecs is 1 after a solve without search, else the user CPU milliseconds
// of the search plus 1. It is 32 bits wide by design: it is right for a
// search of less than 2^31 - 1 ms (24.8 days), wherever the process's clock
// stood when it began, and wraps for a longer one.
extern int msecs;

// safemoves scans the columns from left to right for the moves worth trying
// at a node and returns how many it put in candidates; 0 means the side to
// move loses. A column is unsafe when the opponent would complete four on top
// of the stone dropped there. An opponent's threat forces the block, unless
// the block is unsafe or a second threat stands to its right.
inline int safemoves(Bitboard opp, int *candidates)
{
    int count = 0;
    for (int c = 0; c < BOARD_COLUMNS; c++) {
        const Bitboard next = opp | (Bitboard{1} << height[c]);
        if (!islegal(next))
            continue;
        const int unsafe = islegalhaswon(opp | (Bitboard{2} << height[c]));
        if (haswon(next)) {
            if (unsafe)
                return 0;
            for (int m = c + 1; m < BOARD_COLUMNS; m++)
                if (islegalhaswon(opp | (Bitboard{1} << height[m])))
                    return 0;
            candidates[0] = c;
            return 1;
        }
        if (!unsafe)
            candidates[count++] = c;
    }
    return count;
}

// ab returns the score of the current position for the side to move within
// the window alpha < beta, in negamax form. It expects an empty cell, no four
// in a row on the board and no winning drop for the side to move, and leaves
// the position as it found it.
int ab(int alpha, int beta);

// settledscore is the score of a root that needs no search: SCORE_LOSS when
// the last move made four in a row, SCORE_WIN when the side to move completes
// four with its next stone (a full column never counts), SCORE_DRAW when the
// board is full, else SCORE_UNKNOWN.
int settledscore();

// solve returns the settled score of a root that needs no search, and
// otherwise times ab over the full window into msecs.
int solve();

// millisecs is the user CPU time the process has used, in whole milliseconds,
// computed in 32 bits and widened with its sign.
std::int64_t millisecs();

// effort is floor(log2 d) for the d stores made below a node, 0 for d <= 1:
// how much searching a stored result cost.
inline int effort(std::uint64_t d)
{
    int e = 0;
    while ((d >>= 1) != 0)
        e++;
    return e;
}

}  // namespace speedgauge

#endif
