/*
 * Checks how a position becomes a key, and the key a table index and a lock. Positions come from
 * fixed move strings or seeded random games, so a failure can be replayed. The tests work through
 * global state: play() or randomgame() sets the board, positioncode() and positionkey() read it,
 * and hash() leaves its result in htindex and lock.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "support/testboard.hpp"
#include "transtable/transtable.hpp"

namespace speedgauge {
namespace {

using testing::play;

// mirrored turns a move string into that of the mirror image.
std::string mirrored(const std::string &moves)
{
    std::string m;
    // Digit c turns into 8 - c: '2' gives '1' + '7' - '2' = '6', and '4' stays.
    for (char c : moves)
        m += static_cast<char>('1' + '7' - c);
    return m;
}

TEST(PositionKey, KnownPositions)
{
    struct Case {
        const char *moves;
        std::uint64_t code, mirror, key;
        std::uint32_t index, lock;
    };
    // After the empty board the rows come in mirror pairs, with code and mirror swapped. The lock
    // equals key >> 23, so changes in the low columns leave it at 528416, while the index still
    // moves: the key of "1" is one higher, which takes 1873570 to 1873571.
    const Case cases[] = {
        {"", 0x40810204081, 0x40810204081, 0x40810204081, 1873570, 528416},
        {"1", 0x40810204082, 0x80810204081, 0x40810204082, 1873571, 528416},
        {"7", 0x80810204081, 0x40810204082, 0x40810204082, 1873571, 528416},
        {"13333111", 0x40810268095, 0x5409a0204081, 0x40810268095, 2283190, 528416},
        {"75555777", 0x5409a0204081, 0x40810268095, 0x40810268095, 2283190, 528416},
        {"133331112", 0x4081025411a, 0x681150204081, 0x4081025411a, 2201403, 528416},
        {"755557776", 0x681150204081, 0x4081025411a, 0x4081025411a, 2201403, 528416},
        // From 10 stones on the key is the code itself.
        {"1333311122", 0x40810268295, 0x5429a0204081, 0x40810268295, 2283702, 528416},
        {"7555577766", 0x5429a0204081, 0x40810268295, 0x5429a0204081, 8252925, 11031360},
    };
    for (const auto &c : cases) {
        play(c.moves);
        EXPECT_EQ(positioncode(), c.code) << c.moves;
        EXPECT_EQ(mirrorcode(positioncode()), c.mirror) << c.moves;
        EXPECT_EQ(positionkey(), c.key) << c.moves;
        // Both rows of a pair can expect the same index and lock, so values left from the row
        // before would hide a hash() that sets nothing.
        htindex = lock = 0;
        hash();
        EXPECT_EQ(htindex, c.index) << c.moves;
        EXPECT_EQ(lock, c.lock) << c.moves;
    }
}

TEST(PositionKey, SymmetricPositionKeysToItsOwnCode)
{
    for (const char *moves : {"", "4", "44", "4444"}) {
        play(moves);
        EXPECT_EQ(mirrorcode(positioncode()), positioncode()) << moves;
        EXPECT_EQ(positionkey(), positioncode()) << moves;
    }
}

TEST(PositionKey, MirrorImagesShareTheKeyBelowTenStonesOnly)
{
    std::mt19937 rng(7);
    for (int n = 0; n < 3000; n++) {
        const int stones = static_cast<int>(rng() % 16);
        // A game that ended early may hold fewer stones than asked for, and the branch below
        // depends on that count.
        if (!testing::randomgame(rng, stones))
            continue;
        const std::string moves = testing::movestring();
        const std::uint64_t code = positioncode();
        const std::uint64_t key = positionkey();
        play(mirrored(moves));
        const std::uint64_t mirrorcodeseen = positioncode();
        ASSERT_EQ(mirrorcode(code), mirrorcodeseen) << moves;
        if (stones < SYMMETRY_PLIES) {
            ASSERT_EQ(positionkey(), key) << moves;
            ASSERT_EQ(key, code < mirrorcodeseen ? code : mirrorcodeseen) << moves;
        } else {
            ASSERT_EQ(key, code) << moves;
            ASSERT_EQ(positionkey(), mirrorcodeseen) << moves;
        }
    }
}

TEST(PositionKey, IndexAndLockRanges)
{
    std::mt19937 rng(11);
    std::uint32_t lowest = ~0U;
    std::uint32_t highest = 0;
    for (int n = 0; n < 20000; n++) {
        // The result is ignored because a finished game has a key too.
        testing::randomgame(rng, static_cast<int>(rng() % BOARD_CELLS));
        hash();
        ASSERT_LT(htindex, TABLE_ENTRIES);
        ASSERT_GE(lock, 528416U);
        ASSERT_LT(lock, 1U << LOCK_BITS);
        ASSERT_LT(positionkey(), std::uint64_t{1} << BOARD_BITS);
        lowest = lock < lowest ? lock : lowest;
        highest = lock > highest ? lock : highest;
    }
    EXPECT_EQ(lowest, 528416U);  // the empty-ish positions
    // A lock has 26 bits, so this shows that the upper half of its range is reached.
    EXPECT_GT(highest, 1U << 25);
}

TEST(PositionKey, HashLeavesThePositionAlone)
{
    play("13333111");
    const auto before = testing::snapshot();
    hash();
    EXPECT_TRUE(testing::snapshot() == before);
}

}  // namespace
}  // namespace speedgauge
