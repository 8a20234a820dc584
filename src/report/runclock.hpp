// Timing a run: readings of the process's CPU time, counters and the wall
// clock taken just before and just after a solve, and the figures of the run
// between two readings.
//
// The report keeps its own 64-bit arithmetic, apart from the engine's 32-bit
// msecs: every time it can meet, up to 100 runs of days each, is computed
// without overflow, and a reading beyond that saturates at MAX_MS.
#ifndef SPEEDGAUGE_REPORT_RUNCLOCK_HPP
#define SPEEDGAUGE_REPORT_RUNCLOCK_HPP

#include <sys/resource.h>
#include <sys/time.h>

#include <cstdint>
#include <ctime>
#include <limits>
#include <optional>
#include <string>

namespace speedgauge::report {

// MAX_MS, about 73 million years, leaves room to add to any time the report
// gives (runs_ms is user_ms + 1) and to count it in a double exactly.
constexpr std::int64_t MAX_MS = std::int64_t{1} << 51;
static_assert(MAX_MS < std::numeric_limits<std::int64_t>::max() / 4);

struct Reading {
    timeval user;
    timeval system;
    timespec wall;  // CLOCK_MONOTONIC
    std::int64_t involuntary_switches;
    std::int64_t major_faults;
    std::optional<std::uint64_t> steal_ticks;
};

// RunFigures are what one run took. steal_ms is absent when /proc/stat
// could not be read at either end.
struct RunFigures {
    std::int64_t user_ms;
    std::int64_t system_ms;
    std::int64_t wall_ms;
    std::uint64_t stores;
    std::int64_t involuntary_switches;
    std::int64_t major_faults;
    std::optional<std::int64_t> steal_ms;
};

// Edge is which end of a run a reading is taken at: the clocks are read
// last before the solve and first after it, the slower /proc/stat outside.
enum class Edge { start, end };

// UsageReader has the signature of getrusage, so that a test can make it fail.
using UsageReader = int (*)(int, rusage *);

// takereading reads getrusage, the monotonic clock and the steal ticks of
// cpu (all CPUs without one) under root, in the order that edge asks. It
// throws std::runtime_error, naming
// the cause, when getrusage or the clock fails: a run without its time is no
// measurement.
Reading takereading(const std::string &root, std::optional<int> cpu, Edge edge,
                    UsageReader getusage = getrusage);

// elapsedms is the whole milliseconds from one reading of seconds and
// fractions (microseconds or nanoseconds, fractionspersecond of them to the
// second) to a later one: 0 when the later one is not later, MAX_MS at most.
std::int64_t elapsedms(std::int64_t fromseconds, std::int64_t fromfraction, std::int64_t toseconds,
                       std::int64_t tofraction, std::int64_t fractionspersecond);

// tickms converts clock ticks at tickspersecond to whole milliseconds, at
// most MAX_MS; nothing for a rate that is not positive.
std::optional<std::int64_t> tickms(std::uint64_t ticks, std::int64_t tickspersecond);

// figuresbetween is the run from before to after; stores is left 0 for the
// caller. A counter that went backwards counts 0.
RunFigures figuresbetween(const Reading &before, const Reading &after, std::int64_t tickspersecond);

}  // namespace speedgauge::report

#endif
