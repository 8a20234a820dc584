// The one game position of the four-in-a-row gravity game (7 columns, 6 rows)
// that the whole program works on, the operations that change and describe it,
// and the four-in-a-row test.
//
// The position is process-wide state. The search drops and takes back stones
// at every node, so the operations it uses are inline and cost a handful of
// 64-bit word operations each: no loop over cells, no allocation.
#ifndef SPEEDGAUGE_BOARD_POSITION_HPP
#define SPEEDGAUGE_BOARD_POSITION_HPP

#include <cstdint>

namespace speedgauge {

// A Bitboard is a set of cells. Each column takes 7 bits: its 6 cells from
// the bottom up and a sentinel bit above the top row that is never occupied.
//
//   row 6 (sentinel)  6 13 20 27 34 41 48
//   row 5             5 12 19 26 33 40 47
//   row 4             4 11 18 25 32 39 46
//   row 3             3 10 17 24 31 38 45
//   row 2             2  9 16 23 30 37 44
//   row 1             1  8 15 22 29 36 43
//   row 0             0  7 14 21 28 35 42
//                column 0  1  2  3  4  5  6
//
// Bits 49 to 63 are always 0. The clear sentinels keep every shift-and-mask
// line test from wrapping from one column into the next.
using Bitboard = std::uint64_t;

constexpr int BOARD_COLUMNS = 7;
constexpr int BOARD_ROWS = 6;
constexpr int COLUMN_BITS = BOARD_ROWS + 1;
constexpr int BOARD_CELLS = BOARD_COLUMNS * BOARD_ROWS;
constexpr int BOARD_BITS = BOARD_COLUMNS * COLUMN_BITS;

// rowmask holds the cell of one row in every column.
constexpr Bitboard rowmask(int row)
{
    Bitboard mask = 0;
    for (int c = 0; c < BOARD_COLUMNS; c++)
        mask |= Bitboard{1} << (c * COLUMN_BITS + row);
    return mask;
}

constexpr Bitboard TOP_MASK = rowmask(BOARD_ROWS);
constexpr Bitboard BOTTOM_MASK = rowmask(0);

static_assert(BOARD_CELLS == 42 && BOARD_BITS == 49, "7 columns of 6 cells and a sentinel");
static_assert(BOARD_BITS <= 64, "a board fits one 64-bit word");
static_assert(TOP_MASK == 0x1020408102040ULL, "sentinels are bits 6, 13, ..., 48");
static_assert(BOTTOM_MASK == 0x40810204081ULL, "bottom cells are bits 0, 7, ..., 42");

// The position. color[0] holds the stones of the player who moves first,
// color[1] those of the other; the side to move is nplies & 1.
// height[c] is the bit index of the lowest empty cell of column c (for a full
// column, its sentinel), so 1 << height[c] is where the next stone lands.
// moves[p] is the column of ply p; slots from nplies on are stale.
extern Bitboard color[2];
extern std::int8_t height[BOARD_COLUMNS];
extern int moves[BOARD_CELLS];
extern int nplies;

// reset empties the board; moves is left as it is.
void reset();

// makemove drops a stone of the side to move into column c, which has room.
inline void makemove(int c)
{
    color[nplies & 1] ^= Bitboard{1} << height[c]++;
    moves[nplies++] = c;
}

// backmove takes back the last stone.
inline void backmove()
{
    const int c = moves[--nplies];
    color[nplies & 1] ^= Bitboard{1} << --height[c];
}

// islegal is 1 when b holds no sentinel, that is when every cell of b is real.
inline int islegal(Bitboard b)
{
    return (b & TOP_MASK) == 0;
}

// isplayable is 1 when column c has an empty cell.
inline int isplayable(int c)
{
    return islegal(color[nplies & 1] | (Bitboard{1} << height[c]));
}

// positioncode identifies the position: in every column the highest set bit
// marks the fill level, the set bits below it are the side to move's stones
// and the clear ones the opponent's. No carry crosses a column, so it stays
// below 2^49.
inline std::uint64_t positioncode()
{
    return color[nplies & 1] + color[0] + color[1] + BOTTOM_MASK;
}

// replay drops one stone for each column digit '1' to '7' of line, in turn,
// skipping every character that is not a column digit, up to the terminating
// NUL or a byte 0xFF. It stops before a stone that cannot be played: one into
// a full column, or one after a four in a row has ended the game. It returns
// the number of stones it dropped.
int replay(const char *line);

// printMoves writes the moves played as column digits 1 to 7, with nothing
// between them and no newline.
void printMoves();

// haswon is nonzero exactly when b holds four in a line; bit i of the result
// is set when such a line has its lowest cell at bit i. b must have no
// sentinel bit: a sentinel can join a false line across two columns.
inline Bitboard haswon(Bitboard b)
{
    const Bitboard horizontal = b & (b >> COLUMN_BITS);
    const Bitboard falling = b & (b >> (COLUMN_BITS - 1));
    const Bitboard rising = b & (b >> (COLUMN_BITS + 1));
    const Bitboard vertical = b & (b >> 1);
    return (horizontal & (horizontal >> (2 * COLUMN_BITS))) |
           (falling & (falling >> (2 * (COLUMN_BITS - 1)))) |
           (rising & (rising >> (2 * (COLUMN_BITS + 1)))) | (vertical & (vertical >> 2));
}

// islegalhaswon is 1 when b holds no sentinel and four in a line.
inline int islegalhaswon(Bitboard b)
{
    return islegal(b) && haswon(b) != 0;
}

}  // namespace speedgauge

#endif
