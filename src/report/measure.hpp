// Measuring a run: one solve of the opening from an empty table on the
// engine's board, timed by the report's own readings just before the solve
// starts and just after it returns, and the CPU the runs are pinned to.
#ifndef SPEEDGAUGE_REPORT_MEASURE_HPP
#define SPEEDGAUGE_REPORT_MEASURE_HPP

#include <cstdint>
#include <optional>
#include <string>

#include "report/runclock.hpp"

namespace speedgauge::report {

// STANDARD_STORES is the table stores of the benchmark solve in a build that
// measures the standard work.
constexpr std::uint64_t STANDARD_STORES = 72936946;

enum class Value { loss, draw, win };

// Settled tells how the value was found: by the search, or at once because
// the last move made four in a row, the side to move completes four with its
// next stone, or no cell is left.
enum class Settled { searched, lastmovefour, nextstonewins, boardfull };

// valuename is "loss", "draw" or "win".
const char *valuename(Value value);

// settlement tells how the position on the engine's board will be settled.
Settled settlement();

struct Run {
    Value value;
    Settled settled;
    RunFigures figures;
    // msecs is the run's time as speedgauge counts it: the user CPU
    // milliseconds plus 1, and 1 for a position settled without search.
    std::int64_t msecs;
};

// Clocks are what a run reads its conditions from: the root of /proc, the
// CPU it is pinned to and the clock ticks a second of /proc/stat.
struct Clocks {
    std::string root;
    std::optional<int> cpu;
    std::int64_t tickspersecond;
};

// thisprocess is the clocks of the running process, pinned to cpu or not.
Clocks thisprocess(std::optional<int> cpu);

// runtime is msecs for a run of that settlement and user time.
std::int64_t runtime(Settled settled, std::int64_t user_ms);

// prepare sets up a valid opening and empties the table: all that a run does
// before its clocks start. It tells how the position will be settled.
Settled prepare(const std::string &opening);

// timedsolve solves the prepared position between two readings of clocks,
// and records the readings' start in startns (CLOCK_MONOTONIC
// nanoseconds) when it is given. It throws std::runtime_error when a reading
// fails.
Run timedsolve(Settled settled, const Clocks &clocks, std::int64_t *startns = nullptr);

// measure prepares a valid opening and solves it.
Run measure(const std::string &opening, const Clocks &clocks);

// pin restricts this process to cpu; false, with errno set, when it cannot.
bool pin(int cpu);

}  // namespace speedgauge::report

#endif
