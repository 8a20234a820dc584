// Helpers the tests share: setting up positions from move strings, a direct
// cell-by-cell four-in-a-row scan to test the bit tricks against, snapshots
// of the position, and reproducible random games.
#ifndef SPEEDGAUGE_TESTS_TESTBOARD_HPP
#define SPEEDGAUGE_TESTS_TESTBOARD_HPP

#include <array>
#include <cstddef>
#include <cstdint>
#include <random>
#include <string>

#include "board/position.hpp"

namespace speedgauge::testing {

inline Bitboard cell(int column, int row)
{
    return Bitboard{1} << (column * COLUMN_BITS + row);
}

// Full boards: one without four in a row, one whose last stone made four.
constexpr const char *FULL_DRAWN_BOARD = "656173566152215676422337377473141445425321";
constexpr const char *FULL_BOARD_LAST_FOUR = "242377576452737136724411632244356663551115";

// play resets the board and replays moves, column digits 1 to 7.
inline void play(const std::string &moves)
{
    reset();
    replay(moves.c_str());
}

inline bool occupied(Bitboard b, int column, int row)
{
    return column >= 0 && column < BOARD_COLUMNS && row >= 0 && row < BOARD_ROWS &&
           (b & cell(column, row)) != 0;
}

// scanfour looks at every cell and direction of the 7 x 6 board in turn.
inline bool scanfour(Bitboard b)
{
    const int steps[4][2] = {{1, 0}, {0, 1}, {1, 1}, {1, -1}};
    for (int c = 0; c < BOARD_COLUMNS; c++)
        for (int r = 0; r < BOARD_ROWS; r++)
            for (const auto &s : steps) {
                int run = 0;
                while (run < 4 && occupied(b, c + run * s[0], r + run * s[1]))
                    run++;
                if (run == 4)
                    return true;
            }
    return false;
}

// setboard lays out a position column by column, each column's stones from
// the bottom up, 'x' for the first player and 'o' for the second. moves is
// left alone: a search made from here takes back only its own moves.
inline void setboard(const std::array<const char *, BOARD_COLUMNS> &columns)
{
    reset();
    for (int c = 0; c < BOARD_COLUMNS; c++)
        for (const char *p = columns[static_cast<std::size_t>(c)]; *p != '\0'; p++) {
            color[*p == 'x' ? 0 : 1] |= Bitboard{1} << height[c]++;
            nplies++;
        }
}

struct Snapshot {
    std::array<Bitboard, 2> stones;
    std::array<std::int8_t, BOARD_COLUMNS> heights;
    int plies;

    bool operator==(const Snapshot &o) const
    {
        return stones == o.stones && heights == o.heights && plies == o.plies;
    }
};

inline Snapshot snapshot()
{
    Snapshot s{{color[0], color[1]}, {}, nplies};
    for (std::size_t c = 0; c < s.heights.size(); c++)
        s.heights[c] = height[c];
    return s;
}

inline std::string movestring()
{
    std::string s;
    for (int p = 0; p < nplies; p++)
        s += static_cast<char>('1' + moves[p]);
    return s;
}

// lastmovewon tells whether the player who just moved has four in a row.
inline bool lastmovewon()
{
    return scanfour(color[(nplies & 1) ^ 1]);
}

// winsatonce tells whether the side to move can complete four with one stone.
inline bool winsatonce()
{
    for (int c = 0; c < BOARD_COLUMNS; c++)
        if (isplayable(c) && scanfour(color[nplies & 1] | (Bitboard{1} << height[c])))
            return true;
    return false;
}

// randomgame plays random legal moves from the empty board until stones
// stones stand and the game is not over. It returns false, leaving whatever
// it reached, when the game ended on the way. rng() % n keeps the games the
// same on every standard library.
inline bool randomgame(std::mt19937 &rng, int stones)
{
    reset();
    while (nplies < stones) {
        int c = static_cast<int>(rng() % BOARD_COLUMNS);
        while (!isplayable(c))
            c = (c + 1) % BOARD_COLUMNS;
        makemove(c);
        if (lastmovewon())
            return false;
    }
    return true;
}

}  // namespace speedgauge::testing

#endif
