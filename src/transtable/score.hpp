// The score scale, always from the view of the side to move of the position
// a score belongs to. The table keeps scores in 3 bits; the search proves them.
#ifndef SPEEDGAUGE_TRANSTABLE_SCORE_HPP
#define SPEEDGAUGE_TRANSTABLE_SCORE_HPP

namespace speedgauge {

constexpr int SCORE_UNKNOWN = 0;        // nothing known: a table miss, never a search result
constexpr int SCORE_LOSS = 1;           // the side to move loses
constexpr int SCORE_AT_MOST_DRAW = 2;   // an upper bound: a draw or a loss
constexpr int SCORE_DRAW = 3;           // a draw
constexpr int SCORE_AT_LEAST_DRAW = 4;  // a lower bound: a draw or a win
constexpr int SCORE_WIN = 5;            // the side to move wins

// SCORE_FLIP - s is score s seen from the other side. SCORE_FLIP - SCORE_UNKNOWN
// is no score at all, so it never equals a search result.
constexpr int SCORE_FLIP = SCORE_LOSS + SCORE_WIN;

static_assert(SCORE_FLIP - SCORE_AT_MOST_DRAW == SCORE_AT_LEAST_DRAW, "bounds trade places");
static_assert(SCORE_FLIP - SCORE_DRAW == SCORE_DRAW, "a draw is a draw for both");
static_assert(SCORE_WIN < 8, "a score fits in 3 bits");

}  // namespace speedgauge

#endif
