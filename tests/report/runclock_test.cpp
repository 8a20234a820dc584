// The report's time arithmetic at the edges of its range, the figures of a
// run between two readings, and a reading whose getrusage fails.
#include "report/runclock.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>

namespace speedgauge::report {
namespace {

// Fractions of a second per second, for the two kinds of clock reading: microseconds for CPU times
// and nanoseconds for the wall clock.
constexpr std::int64_t MICRO = 1000000;
constexpr std::int64_t NANO = 1000000000;
constexpr std::int64_t INT64_LARGEST = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t INT64_SMALLEST = std::numeric_limits<std::int64_t>::min();

TEST(RunClock, ElapsedMillisecondsOverTheWholeRange)
{
    struct Case {
        std::int64_t fromseconds, fromfraction, toseconds, tofraction, persecond;
        std::int64_t ms;
    };
    const std::int64_t two31 = std::int64_t{1} << 31;
    const std::int64_t two32 = std::int64_t{1} << 32;
    // Results are cut down to whole milliseconds after the borrow: from 0.999999 to 1.000999 is
    // 1000 microseconds, so 1 ms. For 2^31 ms the seconds are 2147483 and the fraction 648000
    // microseconds. The case starting at INT64_LARGEST - 1 gives 1005, which works only if the
    // seconds are subtracted before they are scaled. MAX_MS / 1000 seconds already saturate, while
    // one second less is still exact.
    const Case cases[] = {
        {0, 0, 0, 0, MICRO, 0},
        {5, 0, 5, 999, MICRO, 0},  // under a millisecond
        {5, 0, 5, 1000, MICRO, 1},
        {0, 999999, 1, 0, MICRO, 0},  // a borrow from the seconds
        {0, 999999, 1, 999, MICRO, 1},
        {3, 500000, 2, 0, MICRO, 0},  // backwards
        {3, 500000, 3, 400000, MICRO, 0},
        {0, 0, 0, 999999999, NANO, 999},
        {1, 999999999, 3, 0, NANO, 1000},
        // 2^31 ms and 2^32 ms, where 32-bit counts turn negative and wrap.
        {0, 0, two31 / 1000, (two31 % 1000) * 1000, MICRO, two31},
        {0, 0, two32 / 1000, (two32 % 1000) * 1000, MICRO, two32},
        {two32, 0, two32 + two31 / 1000, 0, MICRO, two31 / 1000 * 1000},
        // 100 runs of 30 days each, on a clock that has run for 10 years.
        {315360000, 0, 315360000 + 100 * 30 * 86400, 0, NANO, 100LL * 30 * 86400 * 1000},
        // Huge seconds saturate; far-apart signed values do not overflow.
        {0, 0, INT64_LARGEST, 0, NANO, MAX_MS},
        {INT64_SMALLEST, 0, INT64_LARGEST, 999999999, NANO, MAX_MS},
        {INT64_LARGEST - 1, 0, INT64_LARGEST, 5000, MICRO, 1005},
        {0, 0, MAX_MS / 1000 - 1, 999999, MICRO, (MAX_MS / 1000 - 1) * 1000 + 999},
        {0, 0, MAX_MS / 1000, 0, MICRO, MAX_MS},
    };
    for (const auto &c : cases)
        EXPECT_EQ(elapsedms(c.fromseconds, c.fromfraction, c.toseconds, c.tofraction, c.persecond),
                  c.ms)
            << c.fromseconds << "." << c.fromfraction << " to " << c.toseconds << "."
            << c.tofraction;
}

TEST(RunClock, TicksToMilliseconds)
{
    EXPECT_EQ(tickms(0, 100), 0);
    EXPECT_EQ(tickms(1, 100), 10);
    EXPECT_EQ(tickms(7, 1000), 7);
    // One tick at 3 per second is 333.3 ms, cut down and not rounded.
    EXPECT_EQ(tickms(1, 3), 333);
    EXPECT_EQ(tickms(std::uint64_t{1} << 40, 100), (std::int64_t{1} << 40) * 10);
    // Scaling this count to milliseconds would overflow 64 bits, so it stops at MAX_MS.
    EXPECT_EQ(tickms(std::numeric_limits<std::uint64_t>::max(), 100), MAX_MS);
    EXPECT_EQ(tickms(std::numeric_limits<std::uint64_t>::max(), 1), MAX_MS);
    // A rate of zero or below gives no value, which avoids a division by zero and keeps "unknown"
    // apart from 0 ms.
    EXPECT_EQ(tickms(5, 0), std::nullopt);
    EXPECT_EQ(tickms(5, -100), std::nullopt);
}

Reading reading(std::int64_t usersec, std::int64_t userusec, std::int64_t syssec,
                std::int64_t wallsec, std::int64_t wallnsec, std::int64_t switches,
                std::int64_t faults, std::optional<std::uint64_t> steal)
{
    // Starts from zero because the microseconds of the system time are not among the parameters.
    Reading r{};
    r.user.tv_sec = static_cast<time_t>(usersec);
    r.user.tv_usec = static_cast<suseconds_t>(userusec);
    r.system.tv_sec = static_cast<time_t>(syssec);
    r.wall.tv_sec = static_cast<time_t>(wallsec);
    r.wall.tv_nsec = static_cast<long>(wallnsec);
    r.involuntary_switches = switches;
    r.major_faults = faults;
    r.steal_ticks = steal;
    return r;
}

TEST(RunClock, FiguresBetweenTwoReadings)
{
    const Reading before = reading(10, 250000, 1, 500, 900000000, 4, 2, 70);
    const Reading after = reading(12, 750000, 2, 503, 100000000, 9, 2, 75);
    const RunFigures f = figuresbetween(before, after, 100);
    EXPECT_EQ(f.user_ms, 2500);
    EXPECT_EQ(f.system_ms, 1000);
    // From 500.9 to 503.1 seconds the nanoseconds fall, so a second is borrowed: 2200 ms.
    EXPECT_EQ(f.wall_ms, 2200);
    // A reading has no store count, so this stays 0 between any two readings.
    EXPECT_EQ(f.stores, 0U);
    EXPECT_EQ(f.involuntary_switches, 5);
    EXPECT_EQ(f.major_faults, 0);
    // Five ticks at 100 per second, 10 ms each.
    EXPECT_EQ(f.steal_ms, 50);

    // Counters that went backwards count nothing; steal unread at one end is
    // unknown.
    const RunFigures back =
        figuresbetween(after, reading(12, 750000, 2, 503, 100000000, 3, 1, std::nullopt), 100);
    EXPECT_EQ(back.involuntary_switches, 0);
    EXPECT_EQ(back.major_faults, 0);
    EXPECT_EQ(back.steal_ms, std::nullopt);
    // With both ends read, steal that fell from 75 to 70 is a known 0, unlike the unread one
    // above.
    EXPECT_EQ(figuresbetween(after, before, 100).steal_ms, 0);
}

// Has the parameters of getrusage so that takereading can call it in its place. It sets errno as a
// real failure does, because the message ends with the system's text for that error.
int failingusage(int, rusage *)
{
    errno = EFAULT;
    return -1;
}

TEST(RunClock, AFailedGetrusageIsAFault)
{
    // Both edges are tried, so that neither the start nor the end of a run can pass on a reading
    // with no CPU time.
    for (const Edge edge : {Edge::start, Edge::end}) {
        try {
            takereading("", std::nullopt, edge, failingusage);
            // Reached only if the call returned normally. Catching by hand, and not with
            // EXPECT_THROW, lets the test compare the message as well.
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error &e) {
            EXPECT_EQ(std::string(e.what()), "cannot read the CPU time (getrusage): Bad address");
        }
    }
    // The real one reads a clock that has started.
    const Reading now = takereading("", std::nullopt, Edge::start);
    EXPECT_TRUE(now.wall.tv_sec > 0 || now.wall.tv_nsec > 0);
}

}  // namespace
}  // namespace speedgauge::report
