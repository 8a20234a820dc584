/*
 * Tests the transposition table down to its raw bits: how an entry is laid out, which slot a store
 * goes to, what a probe answers, and clearing. transtore() is given its index and lock, while
 * transpose() works from the current board, set by testing::play(). The table and the store
 * counter posed are global, so the fixture empties them before each test.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "support/testboard.hpp"
#include "transtable/transtable.hpp"

namespace speedgauge {
namespace {

class Table : public ::testing::Test {
  protected:
    static void SetUpTestSuite()
    {
        // Another suite in the same program may have set up the table already.
        if (ht == nullptr)
            trans_init();
    }
    void SetUp() override { emptyTT(); }

    static std::uint32_t word(std::uint32_t index, int w)
    {
        return w == 0 ? ht[index].word0 : ht[index].word1;
    }
};

TEST_F(Table, EntryIsTwoWordsLaidOutFieldByField)
{
    static_assert(sizeof(TableEntry) == 8, "");
    // The raw words, read through memory, hold the fields at their bits.
    const std::uint32_t index = 12345;
    // The effort sits above the 26 lock bits of word0. The recent slot is still empty, so word1
    // holds just the deep score in its top three bits. This lock and the 0x1555555 below have no
    // bit in common, so swapped slots would show.
    transtore(index, 0x2aaaaaa, SCORE_AT_LEAST_DRAW, 0x2b);
    std::uint32_t raw[2];
    std::memcpy(raw, &ht[index], sizeof raw);
    EXPECT_EQ(raw[0], 0x2aaaaaaU | (0x2bU << 26));
    EXPECT_EQ(raw[1], std::uint32_t{SCORE_AT_LEAST_DRAW} << 29);
    transtore(index, 0x1555555, SCORE_LOSS, 0);  // refused by the deep slot
    std::memcpy(raw, &ht[index], sizeof raw);
    EXPECT_EQ(raw[0], 0x2aaaaaaU | (0x2bU << 26));
    EXPECT_EQ(raw[1], 0x1555555U | (std::uint32_t{SCORE_LOSS} << 26) |
                          (std::uint32_t{SCORE_AT_LEAST_DRAW} << 29));
    EXPECT_EQ(deep_lock(ht[index]), 0x2aaaaaaU);
    EXPECT_EQ(deep_effort(ht[index]), 0x2bU);
    EXPECT_EQ(deep_score(ht[index]), std::uint32_t{SCORE_AT_LEAST_DRAW});
    EXPECT_EQ(recent_lock(ht[index]), 0x1555555U);
    EXPECT_EQ(recent_score(ht[index]), std::uint32_t{SCORE_LOSS});
    // Full-width values stay inside their fields.
    transtore(index + 1, (1U << LOCK_BITS) - 1, 7, 63);
    std::memcpy(raw, &ht[index + 1], sizeof raw);
    EXPECT_EQ(raw[0], 0xffffffffU);
    // Just the score, 7 << 29: the store took the empty deep slot and left the recent fields at 0.
    EXPECT_EQ(raw[1], 0xe0000000U);
}

TEST_F(Table, EmptyTableMissesEverywhere)
{
    EXPECT_EQ(posed, 0U);
    testing::play("13333111");
    EXPECT_EQ(transpose(), SCORE_UNKNOWN);
    // The empty board has the smallest lock, 528416, which still differs from the 0 in a cleared
    // entry.
    testing::play("");
    EXPECT_EQ(transpose(), SCORE_UNKNOWN);
}

TEST_F(Table, StoreThenProbe)
{
    testing::play("13333111");
    ASSERT_EQ(transpose(), SCORE_UNKNOWN);
    // htindex and lock are those the probe above left for this position.
    transtore(htindex, lock, SCORE_DRAW, 4);
    EXPECT_EQ(posed, 1U);
    EXPECT_EQ(deep_lock(ht[htindex]), lock);
    EXPECT_EQ(transpose(), SCORE_DRAW);
    // Found again from the mirror image, below ten stones.
    testing::play("75555777");
    EXPECT_EQ(transpose(), SCORE_DRAW);
    // Another position of another entry is not.
    testing::play("13333112");
    EXPECT_EQ(transpose(), SCORE_UNKNOWN);
}

// The replacement rule, step by step at one index, with the raw words after
// every store: {deep lock, deep effort, deep score, recent lock, recent score}.
TEST_F(Table, DeepAndRecentReplacement)
{
    struct Step {
        const char *what;
        std::uint32_t lock;
        int score, effort;
        std::uint32_t deeplock, deepeffort, deepscore, recentlock, recentscore;
    };
    const std::uint32_t A = 600001, B = 600002, C = 600003, D = 600004;
    // Each step starts from the entry the one before left, so their order matters. The deep slot
    // takes a store if its lock matches or the effort is at least the one held; otherwise the
    // store overwrites the recent slot. The last step relies on the fifth, which lowers the deep
    // effort to 0, so that C gets in with 0 while its older score stays in the recent slot.
    const Step steps[] = {
        {"A, effort 5, into the empty deep slot", A, SCORE_WIN, 5, A, 5, SCORE_WIN, 0, 0},
        {"B, effort 3, refused by the deep slot", B, SCORE_LOSS, 3, A, 5, SCORE_WIN, B, SCORE_LOSS},
        {"C, effort 4, replaces B", C, SCORE_DRAW, 4, A, 5, SCORE_WIN, C, SCORE_DRAW},
        {"D, effort 5, equal effort replaces A", D, SCORE_AT_MOST_DRAW, 5, D, 5, SCORE_AT_MOST_DRAW,
         C, SCORE_DRAW},
        {"D again, effort 0, rewrites its own deep slot", D, SCORE_LOSS, 0, D, 0, SCORE_LOSS, C,
         SCORE_DRAW},
        {"C, effort 0, promoted to the deep slot", C, SCORE_AT_LEAST_DRAW, 0, C, 0,
         SCORE_AT_LEAST_DRAW, C, SCORE_DRAW},
    };
    const std::uint32_t index = 4242;
    std::uint64_t stores = 0;
    for (const auto &s : steps) {
        transtore(index, s.lock, s.score, s.effort);
        stores++;
        const std::uint32_t w0 = s.deeplock | (s.deepeffort << 26);
        const std::uint32_t w1 = s.recentlock | (s.recentscore << 26) | (s.deepscore << 29);
        EXPECT_EQ(word(index, 0), w0) << s.what;
        EXPECT_EQ(word(index, 1), w1) << s.what;
        EXPECT_EQ(posed, stores) << s.what;
        EXPECT_EQ(word(index - 1, 0) | word(index - 1, 1) | word(index + 1, 0) | word(index + 1, 1),
                  0U)
            << s.what << ": the neighbours stay empty";
    }
}

// When both slots hold the same lock, the deep slot's newer score answers.
TEST_F(Table, ProbeReadsTheDeepSlotFirst)
{
    testing::play("4455");
    hash();
    const std::uint32_t index = htindex;
    const std::uint32_t mine = lock;
    // Another lock with effort 9 fills the deep slot, which forces the next store, with effort 2,
    // into the recent one.
    transtore(index, mine + 1, SCORE_WIN, 9);
    transtore(index, mine, SCORE_LOSS, 2);  // recent
    EXPECT_EQ(transpose(), SCORE_LOSS);
    // Effort 9 ties with the 9 held, which is enough. A probe that read the recent slot first
    // would still answer SCORE_LOSS.
    transtore(index, mine, SCORE_DRAW, 9);  // deep, the recent slot keeps its copy
    EXPECT_EQ(recent_lock(ht[index]), mine);
    EXPECT_EQ(transpose(), SCORE_DRAW);
    EXPECT_EQ(htindex, index);
    EXPECT_EQ(lock, mine);
}

TEST_F(Table, EmptyTTClearsEveryEntryAndTheCounter)
{
    for (std::uint32_t i = 0; i < TABLE_ENTRIES; i += 9973)
        transtore(i, 528416 + i, SCORE_WIN, static_cast<int>(i % 64));
    // The last entry shows up a clear that stops short.
    transtore(TABLE_ENTRIES - 1, 700000, SCORE_DRAW, 1);
    ASSERT_GT(posed, 800U);
    emptyTT();
    EXPECT_EQ(posed, 0U);
    // FAIL() leaves the test at the first bad entry, so a broken clear does not print a message
    // for each one.
    for (std::uint32_t i = 0; i < TABLE_ENTRIES; i++)
        if (ht[i].word0 != 0 || ht[i].word1 != 0)
            FAIL() << "entry " << i << " not cleared";
}

}  // namespace
}  // namespace speedgauge
