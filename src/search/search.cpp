#include "search/search.hpp"

#include <sys/resource.h>

#include "board/position.hpp"
#include "search/history.hpp"
#include "transtable/transtable.hpp"

namespace speedgauge {

int bookply;
int msecs;

int ab(int alpha, int beta)
{
    if (nplies == BOARD_CELLS - 1)
        return SCORE_DRAW;  // the last stone cannot win
    const int side = nplies & 1;
    int candidates[BOARD_COLUMNS];
    const int count = safemoves(color[side ^ 1], candidates);
    if (count == 0)
        return SCORE_LOSS;
    if (nplies == BOARD_CELLS - 2)
        return SCORE_DRAW;  // the opponent's last stone cannot win either
    if (count == 1) {
        makemove(candidates[0]);
        const int r = ab(SCORE_FLIP - beta, SCORE_FLIP - alpha);
        backmove();
        return SCORE_FLIP - r;
    }

    const int probed = transpose();
    if (probed != SCORE_UNKNOWN) {
        if (probed == SCORE_AT_MOST_DRAW) {
            if (alpha > SCORE_AT_MOST_DRAW)
                return probed;
            beta = SCORE_DRAW;
        } else if (probed == SCORE_AT_LEAST_DRAW) {
            if (beta < SCORE_AT_LEAST_DRAW)
                return probed;
            alpha = SCORE_DRAW;
        } else {
            return probed;
        }
    }
    const std::uint32_t nodeindex = htindex;
    const std::uint32_t nodelock = lock;
    const std::uint64_t start = posed;

    int score = SCORE_LOSS;
    for (int i = 0; i < count; i++) {
        makemove(choosemove(history[side], candidates, i, count));
        const int v = SCORE_FLIP - ab(SCORE_FLIP - beta, SCORE_FLIP - alpha);
        backmove();
        if (v <= score)
            continue;
        if (v <= alpha || nplies < bookply) {
            score = v;
        } else if (v >= beta) {
            // A draw that cut off before every move was tried is only a bound.
            score = (v == SCORE_DRAW && i < count - 1) ? SCORE_AT_LEAST_DRAW : v;
            rewardcutoff(side, candidates, i);
            break;
        } else {
            score = alpha = v;
        }
    }
    // Opposite bounds from the probe and the search make an exact draw.
    if (score == SCORE_FLIP - probed)
        score = SCORE_DRAW;
    transtore(nodeindex, nodelock, score, effort(posed - start));
    return score;
}

int settledscore()
{
    const int side = nplies & 1;
    if (haswon(color[side ^ 1]))
        return SCORE_LOSS;
    for (int c = 0; c < BOARD_COLUMNS; c++)
        if (islegalhaswon(color[side] | (Bitboard{1} << height[c])))
            return SCORE_WIN;
    if (nplies == BOARD_CELLS)
        return SCORE_DRAW;
    return SCORE_UNKNOWN;
}

int solve()
{
    msecs = 1;
    const int settled = settledscore();
    if (settled != SCORE_UNKNOWN)
        return settled;
    inithistory();
    bookply = nplies;
    msecs = static_cast<int>(millisecs());
    const int result = ab(SCORE_LOSS, SCORE_WIN);
    // Formed modulo 2^32, so that a reading that wrapped in between still
    // gives the elapsed time; see msecs for how long a search that can be.
    msecs = static_cast<int>(static_cast<std::uint32_t>(millisecs()) -
                             static_cast<std::uint32_t>(msecs) + 1U);
    return result;
}

std::int64_t millisecs()
{
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    // Kept in 32 bits like msecs: the reading turns negative after 2^31 ms
    // (24.8 days) of CPU time and wraps after 2^32 ms (49.7 days).
    const auto ms = static_cast<std::uint32_t>(usage.ru_utime.tv_sec) * 1000U +
                    static_cast<std::uint32_t>(usage.ru_utime.tv_usec) / 1000U;
    return static_cast<std::int32_t>(ms);
}

}  // namespace speedgauge
