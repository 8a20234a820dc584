#include "search/search.hpp"

#include <gtest/gtest.h>

#include <time.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "search/history.hpp"
#include "support/counts.hpp"
#include "support/minimax.hpp"
#include "support/testboard.hpp"
#include "transtable/transtable.hpp"

namespace speedgauge {
namespace {

using testing::setboard;
using testing::snapshot;

// The state a search leaves behind, besides the position.
struct Trace {
    std::uint64_t stores;
    std::vector<int> counts;

    bool operator==(const Trace &o) const { return stores == o.stores && counts == o.counts; }
};

Trace trace()
{
    return {posed, testing::allcounts()};
}

class Search : public ::testing::Test {
  protected:
    static void SetUpTestSuite()
    {
        if (ht == nullptr)
            trans_init();
    }

    // fresh gets the table, history and root ply ready as solve does.
    static void fresh()
    {
        emptyTT();
        inithistory();
        bookply = nplies;
    }

    // untouched marks the key globals, so that a test can tell a probe happened.
    static void markkey()
    {
        htindex = 0xdeadbeef;
        lock = 0xfeedface;
    }
    static bool keyuntouched() { return htindex == 0xdeadbeef && lock == 0xfeedface; }
};

TEST(Effort, IsTheLogOfTheStoresBelow)
{
    const struct {
        std::uint64_t d;
        int effort;
    } cases[] = {{0, 0},
                 {1, 0},
                 {2, 1},
                 {3, 1},
                 {4, 2},
                 {7, 2},
                 {8, 3},
                 {1000, 9},
                 {std::uint64_t{1} << 40, 40},
                 {~std::uint64_t{0}, 63}};
    for (const auto &c : cases)
        EXPECT_EQ(effort(c.d), c.effort) << c.d;
}

// The search's value against the plain negamax, on positions of 30 stones
// and more reached by random legal play, in every window the search meets.
TEST_F(Search, AgreesWithPlainMinimaxOnLatePositions)
{
    std::mt19937 rng(1234);
    int tested = 0;
    int byvalue[SCORE_WIN + 1] = {};
    while (tested < 150) {
        const int stones = 30 + static_cast<int>(rng() % 12);
        if (!testing::randomgame(rng, stones) || testing::winsatonce())
            continue;
        tested++;
        const int exact = testing::exactscore();
        byvalue[exact]++;
        const auto before = snapshot();

        fresh();
        EXPECT_EQ(ab(SCORE_LOSS, SCORE_WIN), exact) << testing::movestring();
        ASSERT_TRUE(snapshot() == before);

        fresh();
        const int low = ab(SCORE_LOSS, SCORE_DRAW);  // a loss, or at least a draw?
        ASSERT_TRUE(snapshot() == before);
        if (exact == SCORE_LOSS)
            EXPECT_EQ(low, SCORE_LOSS) << testing::movestring();
        else if (low == SCORE_WIN)
            EXPECT_EQ(exact, SCORE_WIN) << testing::movestring();
        else
            EXPECT_TRUE(low == SCORE_DRAW || low == SCORE_AT_LEAST_DRAW) << testing::movestring();

        fresh();
        const int high = ab(SCORE_DRAW, SCORE_WIN);  // a win, or at most a draw?
        ASSERT_TRUE(snapshot() == before);
        if (exact == SCORE_WIN)
            EXPECT_EQ(high, SCORE_WIN) << testing::movestring();
        else if (high == SCORE_LOSS)
            EXPECT_EQ(exact, SCORE_LOSS) << testing::movestring();
        else
            EXPECT_TRUE(high == SCORE_DRAW || high == SCORE_AT_MOST_DRAW) << testing::movestring();
    }
    // The sample holds every kind of value.
    EXPECT_GT(byvalue[SCORE_LOSS], 10);
    EXPECT_GT(byvalue[SCORE_DRAW], 10);
    EXPECT_GT(byvalue[SCORE_WIN], 10);
}

TEST_F(Search, LastCellIsADrawWithoutALook)
{
    setboard({"xoxoxo", "xxoxoo", "ooxoxx", "xoxoxo", "ooxoxx", "oxoxox", "xxoox"});
    ASSERT_EQ(nplies, 41);
    fresh();
    markkey();
    const auto before = trace();
    EXPECT_EQ(ab(SCORE_LOSS, SCORE_WIN), SCORE_DRAW);
    EXPECT_TRUE(keyuntouched());
    EXPECT_TRUE(trace() == before);
}

// Positions the threat scan settles: the search returns a loss and never
// probes the table. Each column is listed from the bottom up.
TEST_F(Search, ScanSettlesLostPositionsWithoutTheTable)
{
    struct Case {
        const char *what;
        std::array<const char *, BOARD_COLUMNS> columns;
    };
    const Case cases[] = {
        {"threats in columns 1 and 5 (bottom cells of 2 to 4)", {"", "x", "x", "x", "", "", "oo"}},
        {"one threat, and four on top of the block", {"ox", "x", "oxo", "xoo", "xxo", "ox", "ox"}},
        {"no threat, every column with room unsafe, 40 stones",
         {"oxxxoo", "xxooxo", "ooxx", "xoooxo", "oxxxoo", "xooxxo", "xooxxx"}},
    };
    for (const auto &c : cases) {
        setboard(c.columns);
        fresh();
        int candidates[BOARD_COLUMNS];
        EXPECT_EQ(safemoves(color[(nplies & 1) ^ 1], candidates), 0) << c.what;
        markkey();
        const auto before = trace();
        EXPECT_EQ(ab(SCORE_LOSS, SCORE_WIN), SCORE_LOSS) << c.what;
        EXPECT_TRUE(keyuntouched()) << c.what;
        EXPECT_TRUE(trace() == before) << c.what;
    }
}

TEST_F(Search, ScanCollectsSafeColumnsInOrder)
{
    struct Case {
        const char *what;
        std::array<const char *, BOARD_COLUMNS> columns;
        std::vector<int> expected;
    };
    const Case cases[] = {
        {"empty board", {"", "", "", "", "", "", ""}, {0, 1, 2, 3, 4, 5, 6}},
        {"full column 4 skipped", {"", "", "", "xoxoxo", "", "", ""}, {0, 1, 2, 4, 5, 6}},
        // Column 4 has one cell left; the opponent's stones and its sentinel
        // would look like four, but that cell is the last one.
        {"one cell left is never unsafe",
         {"xoxoxo", "xoxxo", "oxoxoo", "xooox", "", "xxxoxo", "oxxoxo"},
         {1, 3, 4}},
        {"a threat forces the block",
         {"xooxox", "ooxo", "ooxo", "xxxo", "xoox", "oo", "xxoxxx"},
         {2}},
    };
    for (const auto &c : cases) {
        setboard(c.columns);
        const Bitboard opp = color[(nplies & 1) ^ 1];
        int candidates[BOARD_COLUMNS];
        const int count = safemoves(opp, candidates);
        EXPECT_EQ(std::vector<int>(candidates, candidates + count), c.expected) << c.what;
    }
    setboard({"xoxoxo", "xoxxo", "oxoxoo", "xooox", "", "xxxoxo", "oxxoxo"});
    const Bitboard above = color[1] | (Bitboard{2} << height[3]);
    EXPECT_NE(haswon(above), 0U);
    EXPECT_EQ(islegalhaswon(above), 0);
}

// A forced block is searched as the child alone would be: same value seen
// from the other side, same stores, same history.
TEST_F(Search, ForcedMoveIsTheChildsSearch)
{
    setboard({"xooxox", "ooxo", "ooxo", "xxxo", "xoox", "oo", "xxoxxx"});
    const auto before = snapshot();
    const struct {
        int alpha, beta;
    } windows[] = {{SCORE_LOSS, SCORE_WIN}, {SCORE_LOSS, SCORE_DRAW}, {SCORE_DRAW, SCORE_WIN}};
    for (const auto &w : windows) {
        fresh();
        const int forced = ab(w.alpha, w.beta);
        const auto node = trace();
        ASSERT_TRUE(snapshot() == before);

        fresh();
        makemove(2);
        const int child = ab(SCORE_FLIP - w.beta, SCORE_FLIP - w.alpha);
        backmove();
        EXPECT_EQ(forced, SCORE_FLIP - child) << w.alpha << ", " << w.beta;
        EXPECT_TRUE(trace() == node) << "the forced node itself stores nothing";
    }
    fresh();
    EXPECT_EQ(ab(SCORE_LOSS, SCORE_WIN), testing::exactscore());

    // With 40 stones the same kind of node is a draw before any move.
    setboard({"oooxox", "xoxoxo", "xoooxo", "oxxxox", "xxoxox", "xxoxox", "xooo"});
    fresh();
    markkey();
    const auto idle = trace();
    EXPECT_EQ(ab(SCORE_LOSS, SCORE_WIN), SCORE_DRAW);
    EXPECT_TRUE(keyuntouched());
    EXPECT_TRUE(trace() == idle);
}

// A late position whose node reaches the move loop, for the probe cases.
void searchedposition()
{
    setboard({"xoxoxo", "xoxxo", "oxoxoo", "xooox", "", "xxxoxo", "oxxoxo"});
}

TEST_F(Search, ExactProbeAnswersInEveryWindow)
{
    const int windows[3][2] = {
        {SCORE_LOSS, SCORE_WIN}, {SCORE_LOSS, SCORE_DRAW}, {SCORE_DRAW, SCORE_WIN}};
    for (int stored : {SCORE_LOSS, SCORE_DRAW, SCORE_WIN})
        for (const auto &w : windows) {
            searchedposition();
            fresh();
            hash();
            transtore(htindex, lock, stored, 0);
            const auto before = trace();
            EXPECT_EQ(ab(w[0], w[1]), stored);
            EXPECT_TRUE(trace() == before) << "nothing searched, nothing stored";
        }
}

// latepositions are random positions of 28 to 39 stones, with a threat-free
// node that reaches the move loop.
std::vector<std::string> latepositions(unsigned seed, int wanted)
{
    std::mt19937 rng(seed);
    std::vector<std::string> found;
    while (static_cast<int>(found.size()) < wanted) {
        if (!testing::randomgame(rng, 28 + static_cast<int>(rng() % 12)) || testing::winsatonce())
            continue;
        int candidates[BOARD_COLUMNS];
        if (nplies < BOARD_CELLS - 2 && safemoves(color[(nplies & 1) ^ 1], candidates) >= 2)
            found.push_back(testing::movestring());
    }
    return found;
}

// A bound from the table answers a window it settles, and otherwise narrows
// the window: the node then does exactly the search of the narrowed window,
// and opposite bounds merge into a draw.
TEST_F(Search, BoundProbeNarrowsOrAnswers)
{
    struct Case {
        int stored;
        int alpha, beta;    // the window of the call
        int nalpha, nbeta;  // the window it narrows to, or 0 when it answers
    };
    const Case cases[] = {
        {SCORE_AT_LEAST_DRAW, SCORE_LOSS, SCORE_DRAW, 0, 0},
        {SCORE_AT_MOST_DRAW, SCORE_DRAW, SCORE_WIN, 0, 0},
        {SCORE_AT_LEAST_DRAW, SCORE_LOSS, SCORE_WIN, SCORE_DRAW, SCORE_WIN},
        {SCORE_AT_MOST_DRAW, SCORE_LOSS, SCORE_WIN, SCORE_LOSS, SCORE_DRAW},
        {SCORE_AT_LEAST_DRAW, SCORE_DRAW, SCORE_WIN, SCORE_DRAW, SCORE_WIN},
        {SCORE_AT_MOST_DRAW, SCORE_LOSS, SCORE_DRAW, SCORE_LOSS, SCORE_DRAW},
    };
    int merged = 0;
    for (const auto &moves : latepositions(31, 60))
        for (const auto &c : cases) {
            testing::play(moves);
            const auto before = snapshot();
            int narrowed = 0;
            Trace narrowtrace{};
            if (c.nalpha != 0) {
                fresh();
                narrowed = ab(c.nalpha, c.nbeta);
                narrowtrace = trace();
            }
            fresh();
            hash();
            transtore(htindex, lock, c.stored, 0);
            const auto probed = trace();
            const int result = ab(c.alpha, c.beta);
            ASSERT_TRUE(snapshot() == before);
            if (c.nalpha == 0) {
                EXPECT_EQ(result, c.stored) << moves;
                EXPECT_TRUE(trace() == probed) << moves;
                continue;
            }
            const int expected = narrowed == SCORE_FLIP - c.stored ? SCORE_DRAW : narrowed;
            merged += expected != narrowed ? 1 : 0;
            EXPECT_EQ(result, expected)
                << moves << ": " << c.stored << " in " << c.alpha << ", " << c.beta;
            EXPECT_EQ(posed, narrowtrace.stores + 1) << moves;
            EXPECT_EQ(transpose(), expected) << moves << ": the node stores what it returns";
        }
    EXPECT_GT(merged, 0) << "some position shows a merge into a draw";
}

// Every node that reaches the move loop stores its result once, at its end.
TEST_F(Search, NodeStoresItsResult)
{
    for (const auto &moves : latepositions(99, 150)) {
        testing::play(moves);
        fresh();
        const int result = ab(SCORE_LOSS, SCORE_WIN);
        EXPECT_GE(posed, 1U);
        EXPECT_EQ(transpose(), result) << moves;
    }
}

// Below the root ply nothing cuts off: the node searches every candidate and
// returns the best, which in the full window is still the exact value.
TEST_F(Search, BelowBookplyEveryCandidateIsSearched)
{
    std::mt19937 rng(5);
    int more = 0;
    int tested = 0;
    while (tested < 40) {
        if (!testing::randomgame(rng, 30 + static_cast<int>(rng() % 8)) || testing::winsatonce())
            continue;
        tested++;
        const int exact = testing::exactscore();
        fresh();
        ab(SCORE_LOSS, SCORE_WIN);
        const std::uint64_t cutting = posed;
        fresh();
        bookply = nplies + 1;
        EXPECT_EQ(ab(SCORE_LOSS, SCORE_WIN), exact) << testing::movestring();
        EXPECT_GE(posed, cutting) << testing::movestring();
        more += posed > cutting ? 1 : 0;
    }
    EXPECT_GT(more, 5);
}

class Solve : public Search {
  protected:
    void SetUp() override
    {
        for (auto &side : history)
            std::fill(side, side + BOARD_BITS, 17);
        bookply = -5;
        msecs = 12345;
    }
    static bool untouched()
    {
        const auto counts = testing::allcounts();
        return bookply == -5 &&
               std::all_of(counts.begin(), counts.end(), [](int v) { return v == 17; });
    }
};

TEST_F(Solve, SettlesTrivialRootsWithoutSearch)
{
    const struct {
        const char *what;
        const char *moves;
        int score;
    } cases[] = {
        {"the last move made four", "1212121", SCORE_LOSS},
        {"the side to move wins with its next stone", "121212", SCORE_WIN},
        {"both: the four on the board counts first", "12121232", SCORE_LOSS},
        {"a full board whose last stone made four", testing::FULL_BOARD_LAST_FOUR, SCORE_LOSS},
        {"a full board without four is a draw", testing::FULL_DRAWN_BOARD, SCORE_DRAW},
    };
    for (const auto &c : cases) {
        testing::play(c.moves);
        emptyTT();
        EXPECT_EQ(solve(), c.score) << c.what;
        EXPECT_EQ(msecs, 1) << c.what;
        EXPECT_TRUE(untouched()) << c.what;
        EXPECT_EQ(posed, 0U) << c.what;
    }
}

// The first player has three on a diagonal that points at the sentinel of the
// full column 4: no winning drop, so the root is searched.
TEST_F(Solve, FullColumnIsNoWinningDrop)
{
    setboard({"oxox", "oxoox", "xoxoox", "oxoxox", "x", "ooxoox", "xoxx"});
    ASSERT_NE(haswon(color[0] | (Bitboard{1} << height[3])), 0U);
    const int exact = testing::exactscore();
    emptyTT();
    EXPECT_EQ(solve(), exact);
    EXPECT_EQ(bookply, nplies);
    EXPECT_GE(msecs, 1);
    EXPECT_GT(posed, 0U);
}

std::int64_t cpuclockms()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<std::int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// spinuntil burns user CPU time until the process's CPU clock, read
// independently of millisecs, reaches ms. Each reading is a system call, so
// the spin reads it only about once a millisecond.
void spinuntil(std::int64_t ms)
{
    volatile std::uint64_t sink = 0;
    while (cpuclockms() < ms)
        for (int k = 0; k < 1000000; k++)
            sink = sink + static_cast<std::uint64_t>(k);
}

// The clock counts user CPU time in milliseconds: it agrees with the
// process's CPU clock over a spin that crosses a whole second, and a sleep in
// the middle adds nothing. A clock in other units, one that reads wall time
// or one that stands still fails here; the spin is bounded by the other
// clock, so none of them hangs.
TEST(Clock, MillisecsCountsUserCpuMilliseconds)
{
    const std::int64_t cpustart = cpuclockms();
    const std::int64_t start = millisecs();
    EXPECT_GE(start, 0);
    spinuntil(cpustart + 150);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    spinuntil(std::max(cpustart + 300, (cpustart / 1000 + 1) * 1000 + 250));
    const std::int64_t elapsed = millisecs() - start;
    const std::int64_t cpu = cpuclockms() - cpustart;
    EXPECT_NEAR(static_cast<double>(elapsed), static_cast<double>(cpu),
                20 + 0.1 * static_cast<double>(cpu))
        << "millisecs advanced by " << elapsed << " ms over " << cpu << " ms of CPU time";
}

}  // namespace
}  // namespace speedgauge
