/*
 * Checks haswon and islegalhaswon against two references: a list of every line of four built from
 * coordinates, and scanfour run on random stone sets. For a lone line haswon gives the bit of its
 * lowest cell, and it still reports a line when a sentinel is set; islegalhaswon gives 1 only when
 * there is a line and no sentinel. Chosen boards then cover column edges, and a played opening
 * gives a position without a line.
 */
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "board/position.hpp"
#include "support/testboard.hpp"

namespace speedgauge {
namespace {

using testing::cell;
using testing::scanfour;

// The 42 playable cells: bits 0 to 48 without the sentinel on top of each column.
constexpr Bitboard REAL_CELLS = ~TOP_MASK & ((Bitboard{1} << BOARD_BITS) - 1);

struct Line {
    Bitboard cells;
    int lowest;  // bit index of its lowest-numbered cell
};

// No step leads left or straight down, so each line comes up once, from one end: 24 along rows, 21
// up columns and 12 on each diagonal, 69 in all.
std::vector<Line> everyline()
{
    std::vector<Line> lines;
    const int steps[4][2] = {{1, 0}, {0, 1}, {1, 1}, {1, -1}};
    for (const auto &s : steps)
        for (int c = 0; c < BOARD_COLUMNS; c++)
            for (int r = 0; r < BOARD_ROWS; r++) {
                const int c3 = c + 3 * s[0];
                const int r3 = r + 3 * s[1];
                // The start is on the board and c never decreases, so checking the far end is
                // enough. Only the falling step can give r3 < 0: from row 2 it ends at row -1.
                if (c3 >= BOARD_COLUMNS || r3 < 0 || r3 >= BOARD_ROWS)
                    continue;
                // BOARD_BITS is above every cell's bit, so the first cell always replaces it.
                Line line{0, BOARD_BITS};
                for (int k = 0; k < 4; k++) {
                    const int bit = (c + k * s[0]) * COLUMN_BITS + r + k * s[1];
                    line.cells |= Bitboard{1} << bit;
                    line.lowest = bit < line.lowest ? bit : line.lowest;
                }
                lines.push_back(line);
            }
    return lines;
}

TEST(Haswon, EveryLineOfFourAloneAndWithASentinel)
{
    const auto lines = everyline();
    ASSERT_EQ(lines.size(), 69U);
    for (const auto &line : lines) {
        EXPECT_EQ(haswon(line.cells), Bitboard{1} << line.lowest) << std::hex << line.cells;
        EXPECT_EQ(islegalhaswon(line.cells), 1);
        for (int c = 0; c < BOARD_COLUMNS; c++) {
            const Bitboard withsentinel = line.cells | cell(c, BOARD_ROWS);
            EXPECT_NE(haswon(withsentinel), 0U);
            EXPECT_EQ(islegalhaswon(withsentinel), 0) << std::hex << withsentinel;
        }
        // Three of its four cells are no line, whichever is missing.
        for (Bitboard rest = line.cells; rest != 0; rest &= rest - 1)
            EXPECT_EQ(haswon(line.cells & ~(rest & -rest)), 0U);
    }
}

TEST(Haswon, AgreesWithACellScanOnRandomStoneSets)
{
    // The fixed seed gives the same sets on every run, so the bounds on withfour cannot fail by
    // chance.
    std::mt19937_64 rng(42);
    int withfour = 0;
    for (int n = 0; n < 200000; n++) {
        // Sparse to dense sets, so that both answers occur often.
        Bitboard b = rng() & REAL_CELLS;
        // Each further mask halves the odds of a stone, from 1/2 for n % 4 == 0 down to 1/16 for
        // 3.
        for (int thin = static_cast<int>(n % 4); thin > 0; thin--)
            b &= rng();
        const bool found = scanfour(b);
        withfour += found ? 1 : 0;
        ASSERT_EQ(haswon(b) != 0, found) << std::hex << b;
        ASSERT_EQ(islegalhaswon(b), found ? 1 : 0) << std::hex << b;
    }
    EXPECT_GT(withfour, 20000);
    EXPECT_LT(withfour, 180000);
}

TEST(Haswon, SentinelsAndEdges)
{
    struct Case {
        const char *what;
        Bitboard b;
        Bitboard won;
        int legalwon;
    };
    // Columns are seven bits apart, so (0,1), (1,0) and (2,5) are bits 1, 7 and 19. The sentinel
    // of column 1 is bit 13 and completes a run with spacing 6, that of a falling diagonal: haswon
    // reports bit 1, and islegalhaswon must refuse it.
    const Case cases[] = {
        {"column 0 rows 0-3", cell(0, 0) | cell(0, 1) | cell(0, 2) | cell(0, 3), cell(0, 0), 1},
        {"column 0 rows 4-5, its sentinel, column 1 row 0",
         cell(0, 4) | cell(0, 5) | cell(0, 6) | cell(1, 0), cell(0, 4), 0},
        {"column 0 rows 3-5 and column 1 row 0", cell(0, 3) | cell(0, 4) | cell(0, 5) | cell(1, 0),
         0, 0},
        {"row 5 of columns 3-6", cell(3, 5) | cell(4, 5) | cell(5, 5) | cell(6, 5), cell(3, 5), 1},
        {"rising diagonal from (0,0)", cell(0, 0) | cell(1, 1) | cell(2, 2) | cell(3, 3),
         cell(0, 0), 1},
        {"falling diagonal from (0,3)", cell(0, 3) | cell(1, 2) | cell(2, 1) | cell(3, 0),
         cell(0, 3), 1},
        {"(0,1), (1,0), (2,5)", cell(0, 1) | cell(1, 0) | cell(2, 5), 0, 0},
        {"(0,1), (1,0), (2,5) and the sentinel of column 1",
         cell(0, 1) | cell(1, 0) | cell(2, 5) | cell(1, 6), cell(0, 1), 0},
        {"empty", 0, 0, 0},
        {"three in a row", cell(2, 0) | cell(3, 0) | cell(4, 0), 0, 0},
        {"row 0 leaving the board on the right", cell(4, 0) | cell(5, 0) | cell(6, 0), 0, 0},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(haswon(c.b), c.won) << c.what;
        EXPECT_EQ(islegalhaswon(c.b), c.legalwon) << c.what;
    }
}

TEST(Haswon, NoLineAfterTheBenchmarkOpening)
{
    testing::play("13333111");
    for (const Bitboard stones : color) {
        EXPECT_EQ(haswon(stones), 0U);
        EXPECT_EQ(islegalhaswon(stones), 0);
    }
}

}  // namespace
}  // namespace speedgauge
