/*
 * Runs one timed solve of an opening on the engine's shared board. The opening is set up and the
 * table emptied by prepare, whose Settled result goes on to timedsolve, which takes a reading,
 * solves, takes a second reading and turns the two into figures. Because the position lives in the
 * engine, nothing else may touch the board between the two calls.
 */
#include "report/measure.hpp"

#include <sched.h>
#include <unistd.h>

#include <cstddef>

#include "report/cpulist.hpp"
#include "report/opening.hpp"
#include "search/search.hpp"
#include "transtable/transtable.hpp"

namespace speedgauge::report {

namespace {

// valueof reads a root score; the full window makes it exact.
Value valueof(int score)
{
    if (score == SCORE_WIN)
        return Value::win;
    if (score == SCORE_LOSS)
        return Value::loss;
    return Value::draw;
}

}  // namespace

const char *valuename(Value value)
{
    switch (value) {
    case Value::loss:
        return "loss";
    case Value::draw:
        return "draw";
    case Value::win:
        return "win";
    }
    return "?";
}

Settled settlement()
{
    switch (settledscore()) {
    case SCORE_LOSS:
        return Settled::lastmovefour;
    case SCORE_WIN:
        return Settled::nextstonewins;
    case SCORE_DRAW:
        return Settled::boardfull;
    default:
        return Settled::searched;
    }
}

Clocks thisprocess(std::optional<int> cpu)
{
    return {"", cpu, sysconf(_SC_CLK_TCK)};
}

std::int64_t runtime(Settled settled, std::int64_t user_ms)
{
    // A searched run of 2499 user milliseconds gives 2500, and one too short to measure gives 1,
    // so the result is never 0.
    return settled == Settled::searched ? user_ms + 1 : 1;
}

Settled prepare(const std::string &opening)
{
    setopening(opening);
    emptyTT();
    return settlement();
}

Run timedsolve(Settled settled, const Clocks &clocks, std::int64_t *startns)
{
    const Reading before = takereading(clocks.root, clocks.cpu, Edge::start);
    const int score = solve();
    const Reading after = takereading(clocks.root, clocks.cpu, Edge::end);
    RunFigures figures = figuresbetween(before, after, clocks.tickspersecond);
    // figuresbetween leaves stores at 0, so the engine's count is filled in here, after the
    // closing reading.
    figures.stores = posed;
    if (startns != nullptr)
        *startns = static_cast<std::int64_t>(before.wall.tv_sec) * 1000000000 + before.wall.tv_nsec;
    return {valueof(score), settled, figures, runtime(settled, figures.user_ms)};
}

Run measure(const std::string &opening, const Clocks &clocks)
{
    return timedsolve(prepare(opening), clocks);
}

bool pin(int cpu)
{
    // The set needs cpu + 1 places to hold bit cpu, so cpu must not be negative. Pid 0 is the
    // calling thread, and threads started later inherit its mask.
    const CpuSet set(cpu + 1);
    CPU_SET_S(static_cast<std::size_t>(cpu), set.bytes(), set.get());
    return sched_setaffinity(0, set.bytes(), set.get()) == 0;
}

}  // namespace speedgauge::report
