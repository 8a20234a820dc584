#include "board/position.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "support/testboard.hpp"

namespace speedgauge {
namespace {

using testing::cell;
using testing::play;
using testing::snapshot;

TEST(Position, ResetEmptiesTheBoard)
{
    play("13333111");
    reset();
    EXPECT_EQ(nplies, 0);
    EXPECT_EQ(color[0], 0U);
    EXPECT_EQ(color[1], 0U);
    for (int c = 0; c < BOARD_COLUMNS; c++) {
        EXPECT_EQ(height[c], c * COLUMN_BITS);
        EXPECT_EQ(isplayable(c), 1);
    }
    EXPECT_EQ(positioncode(), BOTTOM_MASK);
}

TEST(Replay, PlaysDigitsSkipsTheRestAndStopsAtTheEnd)
{
    const struct {
        const char *moves;
        const char *played;
    } cases[] = {
        {"13333111", "13333111"},
        {"1 3;3x3\t3-1+1 1\n", "13333111"},
        {"0891337", "1337"},
        {"13\xff"
         "333111",
         "13"},
        {"", ""},
        {"11111112", "111111"},   // a full column stops it
        {"12121213", "1212121"},  // so does a move after four in a row
        {"1212121", "1212121"},   // the winning move itself is played
    };
    for (const auto &c : cases) {
        reset();
        const int played = replay(c.moves);
        EXPECT_EQ(testing::movestring(), c.played) << '"' << c.moves << '"';
        EXPECT_EQ(played, nplies) << '"' << c.moves << '"';
    }
}

TEST(Replay, BenchmarkOpeningGivesTheKnownState)
{
    play("13333111");
    EXPECT_EQ(nplies, 8);
    EXPECT_EQ(color[0], 0x28005U);
    EXPECT_EQ(color[0], cell(0, 0) | cell(0, 2) | cell(2, 1) | cell(2, 3));
    EXPECT_EQ(color[1], 0x1400aU);
    const int heights[BOARD_COLUMNS] = {4, 7, 18, 21, 28, 35, 42};
    for (int c = 0; c < BOARD_COLUMNS; c++)
        EXPECT_EQ(height[c], heights[c]) << "column " << c;
    const int played[] = {0, 2, 2, 2, 2, 0, 0, 0};
    for (int p = 0; p < 8; p++)
        EXPECT_EQ(moves[p], played[p]) << "ply " << p;
}

TEST(Position, PositionCodes)
{
    struct Case {
        const char *moves;
        std::uint64_t code;
    };
    const Case cases[] = {
        {"", 0x40810204081},
        {"1", 0x40810204082},       // marker of column 0 up one, no stone of the side to move
        {"444444", 0x4081aa04081},  // column 3 full: marker at its sentinel, stones 21, 23, 25
        {"13333111", 0x40810268095},
    };
    for (const auto &c : cases) {
        play(c.moves);
        EXPECT_EQ(positioncode(), c.code) << '"' << c.moves << '"';
    }
}

TEST(Position, CodeTellsOwnersAndMirrorImagesApart)
{
    play("12");
    const auto code = positioncode();
    play("21");  // same cells, other owners
    EXPECT_NE(positioncode(), code);
    play("76");  // the mirror image of "12"
    EXPECT_NE(positioncode(), code);
}

TEST(Position, FullColumnIsNotPlayable)
{
    play("444444");
    EXPECT_EQ(height[3], 27);
    EXPECT_EQ(isplayable(3), 0);
    for (int c : {0, 1, 2, 4, 5, 6})
        EXPECT_EQ(isplayable(c), 1) << "column " << c;
    EXPECT_EQ(nplies & 1, 0);  // the first player to move again
}

TEST(Position, IslegalLooksAtTheSentinelsOnly)
{
    EXPECT_EQ(islegal(0), 1);
    EXPECT_EQ(islegal(~TOP_MASK & ((Bitboard{1} << BOARD_BITS) - 1)), 1);
    for (int c = 0; c < BOARD_COLUMNS; c++) {
        EXPECT_EQ(islegal(cell(c, BOARD_ROWS)), 0);
        EXPECT_EQ(islegal(cell(c, BOARD_ROWS) | cell(0, 0) | cell(6, 5)), 0);
    }
}

// The players take turns: each stone goes to the side whose turn it was, on
// top of its column.
TEST(Position, StonesAlternateBetweenThePlayers)
{
    const struct {
        const char *moves;
        Bitboard first, second;
    } cases[] = {
        {"1", cell(0, 0), 0},
        {"11", cell(0, 0), cell(0, 1)},
        {"1234", cell(0, 0) | cell(2, 0), cell(1, 0) | cell(3, 0)},
        {"44454", cell(3, 0) | cell(3, 2) | cell(3, 3), cell(3, 1) | cell(4, 0)},
    };
    for (const auto &c : cases) {
        play(c.moves);
        EXPECT_EQ(color[0], c.first) << c.moves;
        EXPECT_EQ(color[1], c.second) << c.moves;
    }
}

// Over many random games, every playable column's makemove is undone by
// backmove, and the invariants between the stone sets, heights and moves hold.
TEST(Position, MakemoveThenBackmoveRestoresThePosition)
{
    std::mt19937 rng(20261222);
    for (int game = 0; game < 300; game++) {
        reset();
        while (nplies < BOARD_CELLS) {
            const auto before = snapshot();
            for (int c = 0; c < BOARD_COLUMNS; c++) {
                if (!isplayable(c))
                    continue;
                makemove(c);
                ASSERT_EQ(moves[nplies - 1], c);
                backmove();
                ASSERT_TRUE(snapshot() == before) << testing::movestring() << " then " << c + 1;
            }
            ASSERT_EQ(color[0] & color[1], 0U);
            ASSERT_EQ((color[0] | color[1]) & (TOP_MASK | ~((Bitboard{1} << BOARD_BITS) - 1)), 0U);
            int c = static_cast<int>(rng() % BOARD_COLUMNS);
            while (!isplayable(c))
                c = (c + 1) % BOARD_COLUMNS;
            makemove(c);
        }
        for (int c = 0; c < BOARD_COLUMNS; c++)
            ASSERT_EQ(height[c], c * COLUMN_BITS + BOARD_ROWS);
        ASSERT_EQ(color[0] | color[1], ~TOP_MASK & ((Bitboard{1} << BOARD_BITS) - 1));
        // Replayed, the game stops at its first four in a row, if it has one.
        const std::string played = testing::movestring();
        reset();
        const auto replayed = static_cast<std::size_t>(replay(played.c_str()));
        ASSERT_EQ(testing::movestring(), played.substr(0, replayed));
        ASSERT_TRUE(replayed == played.size() || testing::lastmovewon()) << played;
        if (replayed < played.size()) {
            backmove();
            ASSERT_FALSE(testing::lastmovewon()) << played;
        }
    }
}

std::string capturedmoves()
{
    std::fflush(stdout);
    ::testing::internal::CaptureStdout();
    printMoves();
    std::fflush(stdout);
    return ::testing::internal::GetCapturedStdout();
}

TEST(Position, PrintMovesWritesTheDigitsOnly)
{
    play("");
    EXPECT_EQ(capturedmoves(), "");
    play("13333111");
    EXPECT_EQ(capturedmoves(), "13333111");
    play("7654321");
    EXPECT_EQ(capturedmoves(), "7654321");
}

}  // namespace
}  // namespace speedgauge
