// The transposition table: the key of a position, the index and lock cut from
// it, and one table of two-slot entries that keeps the scores the search has
// proved, with its replacement rule and store counter.
//
// transpose and transtore run at nearly every node of the search, so they and
// the key are inline. The index is a true unsigned 64-bit remainder: its cost
// is part of what the program measures.
#ifndef SPEEDGAUGE_TRANSTABLE_TRANSTABLE_HPP
#define SPEEDGAUGE_TRANSTABLE_TRANSTABLE_HPP

#include <cstdint>

#include "board/position.hpp"
#include "transtable/score.hpp"

namespace speedgauge {

// isprime is a trial division, for the static_assert below.
constexpr bool isprime(std::uint32_t n)
{
    if (n < 2)
        return false;
    for (std::uint32_t d = 2; d * d <= n; d++)
        if (n % d == 0)
            return false;
    return true;
}

constexpr std::uint32_t TABLE_ENTRIES = 8306069;
constexpr int LOCK_BITS = 26;
constexpr int LOCK_SHIFT = BOARD_BITS - LOCK_BITS;  // the lock is key bits 23 to 48
constexpr int SYMMETRY_PLIES = 10;                  // with fewer stones, mirror images share a key

static_assert(isprime(TABLE_ENTRIES), "the index modulus is a prime");
static_assert(TABLE_ENTRIES < (1U << LOCK_SHIFT), "an index fits in the 23 bits below the lock");

// ---------------------------------------------------------------------------
// Position key

// htindex and lock are those of the position last keyed by hash or transpose.
// Every probe overwrites them, so a node that stores later copies them first.
extern std::uint32_t htindex;
extern std::uint32_t lock;

constexpr std::uint64_t COLUMN_MASK = (std::uint64_t{1} << COLUMN_BITS) - 1;

// mirrorcode reverses the order of the seven column groups of a position
// code, which gives the code of the mirrored position. Every column group of
// a code holds its fill marker, so the loop makes exactly seven passes.
inline std::uint64_t mirrorcode(std::uint64_t code)
{
    std::uint64_t mirror = 0;
    for (std::uint64_t rest = code; rest != 0; rest >>= COLUMN_BITS)
        mirror = (mirror << COLUMN_BITS) | (rest & COLUMN_MASK);
    return mirror;
}

// positionkey is the position code, or below SYMMETRY_PLIES stones the smaller
// of the code and its mirror code, so that mirror images share table entries.
inline std::uint64_t positionkey()
{
    const std::uint64_t code = positioncode();
    if (nplies < SYMMETRY_PLIES) {
        const std::uint64_t mirror = mirrorcode(code);
        if (mirror <= code)
            return mirror;
    }
    return code;
}

// hash keys the current position into htindex and lock.
inline void hash()
{
    const std::uint64_t key = positionkey();
    htindex = static_cast<std::uint32_t>(key % TABLE_ENTRIES);
    lock = static_cast<std::uint32_t>(key >> LOCK_SHIFT);
}

// ---------------------------------------------------------------------------
// Table entries
//
// A TableEntry is two 32-bit words with two slots, bit 0 the lowest:
//
//   word 0:  31       26 25                                  0
//           | deep_effort |             deep_lock             |
//   word 1:  31   29 28  26 25                                0
//           | deep_ | recent_ |          recent_lock          |
//           | score |  score  |                               |
//
// The deep slot takes a result only for its own position or for an effort at
// least its own; the recent slot takes whatever the deep slot refuses.
//
// A lock alone identifies a position within its entry: index and lock
// together determine the key unless two keys differ by exactly TABLE_ENTRIES
// in their low 23 bits, which needs four stones of the side to move stacked in
// one column. An all-zero slot is empty, since every key is at least
// BOTTOM_MASK and so has a lock of at least 528416.
struct TableEntry {
    std::uint32_t word0;
    std::uint32_t word1;
};

static_assert(sizeof(TableEntry) == 8, "an entry is two 32-bit words");

constexpr std::uint32_t LOCK_MASK = (1U << LOCK_BITS) - 1;
constexpr int EFFORT_BITS = 6;
constexpr int SCORE_BITS = 3;
constexpr std::uint32_t EFFORT_MASK = (1U << EFFORT_BITS) - 1;
constexpr std::uint32_t SCORE_MASK = (1U << SCORE_BITS) - 1;
constexpr int DEEP_EFFORT_SHIFT = LOCK_BITS;
constexpr int RECENT_SCORE_SHIFT = LOCK_BITS;
constexpr int DEEP_SCORE_SHIFT = LOCK_BITS + SCORE_BITS;
constexpr std::uint32_t DEEP_SCORE_FIELD = SCORE_MASK << DEEP_SCORE_SHIFT;

static_assert(LOCK_BITS + EFFORT_BITS == 32, "word 0 is deep_lock and deep_effort");
static_assert(LOCK_BITS + 2 * SCORE_BITS == 32, "word 1 is recent_lock and two scores");
static_assert(SCORE_WIN <= static_cast<int>(SCORE_MASK), "every score fits its field");
static_assert(BOARD_BITS - LOCK_SHIFT == LOCK_BITS, "every lock fits its field");

inline std::uint32_t deep_lock(const TableEntry &e)
{
    return e.word0 & LOCK_MASK;
}
inline std::uint32_t deep_effort(const TableEntry &e)
{
    return e.word0 >> DEEP_EFFORT_SHIFT;
}
inline std::uint32_t deep_score(const TableEntry &e)
{
    return e.word1 >> DEEP_SCORE_SHIFT;
}
inline std::uint32_t recent_lock(const TableEntry &e)
{
    return e.word1 & LOCK_MASK;
}
inline std::uint32_t recent_score(const TableEntry &e)
{
    return (e.word1 >> RECENT_SCORE_SHIFT) & SCORE_MASK;
}

// ---------------------------------------------------------------------------
// The table

// ht points to TABLE_ENTRIES entries, allocated once and never freed.
// posed counts the stores since the table was last emptied; the search takes
// the effort of a result from how far it grew while the result was searched.
extern TableEntry *ht;
extern std::uint64_t posed;

constexpr std::uint64_t TABLE_BYTES = std::uint64_t{TABLE_ENTRIES} * sizeof(TableEntry);

// trans_init allocates the zero-filled table. When the memory cannot be had
// it says so on standard error, prefixed with the program's name, and ends
// the process with status 1: nothing can run without the table.
void trans_init(const char *program = "speedgauge");

// emptyTT clears every entry and posed.
void emptyTT();

// transpose keys the current position into htindex and lock and returns the
// score stored for it, the deep slot's first, or SCORE_UNKNOWN.
inline int transpose()
{
    hash();
    const TableEntry e = ht[htindex];
    if (deep_lock(e) == lock)
        return static_cast<int>(deep_score(e));
    if (recent_lock(e) == lock)
        return static_cast<int>(recent_score(e));
    return SCORE_UNKNOWN;
}

// transtore counts a store and writes the score into the entry at index: into
// the deep slot when the lock is the deep slot's own or the effort is at least
// the deep slot's, otherwise into the recent slot. The other slot is kept.
inline void transtore(std::uint32_t index, std::uint32_t slotlock, int score, int effort)
{
    posed++;
    TableEntry &e = ht[index];
    const auto fieldlock = slotlock & LOCK_MASK;
    const auto fieldscore = static_cast<std::uint32_t>(score) & SCORE_MASK;
    const auto fieldeffort = static_cast<std::uint32_t>(effort) & EFFORT_MASK;
    if (fieldlock == deep_lock(e) || fieldeffort >= deep_effort(e)) {
        e.word0 = fieldlock | (fieldeffort << DEEP_EFFORT_SHIFT);
        e.word1 = (e.word1 & ~DEEP_SCORE_FIELD) | (fieldscore << DEEP_SCORE_SHIFT);
    } else {
        e.word1 = (e.word1 & DEEP_SCORE_FIELD) | fieldlock | (fieldscore << RECENT_SCORE_SHIFT);
    }
}

}  // namespace speedgauge

#endif
