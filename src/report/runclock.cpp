/*
 * Takes the readings around a solve and reduces two of them to the figures of a run. Differences
 * that would be negative become 0 and very long times stop at MAX_MS, so later sums need no
 * overflow checks. A failed clock or getrusage call throws, while missing steal ticks only leave
 * that one figure empty.
 */
#include "report/runclock.hpp"

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "report/machine.hpp"

namespace speedgauge::report {

namespace {

std::int64_t counted(std::int64_t from, std::int64_t to)
{
    return to > from ? to - from : 0;
}

}  // namespace

Reading takereading(const std::string &root, std::optional<int> cpu, Edge edge,
                    UsageReader getusage)
{
    std::optional<std::uint64_t> steal;
    // The two edges mirror each other: steal, usage, clock at the start, then clock, usage, steal
    // at the end. The wall time therefore spans the solve without the other readings, whose cost
    // would otherwise count in it.
    if (edge == Edge::start)
        steal = readstealticks(root, cpu);
    timespec wall{};
    if (edge == Edge::end && clock_gettime(CLOCK_MONOTONIC, &wall) != 0)
        throw std::runtime_error(std::string("cannot read the clock (clock_gettime): ") +
                                 std::strerror(errno));
    rusage usage{};
    if (getusage(RUSAGE_SELF, &usage) != 0)
        throw std::runtime_error(std::string("cannot read the CPU time (getrusage): ") +
                                 std::strerror(errno));
    if (edge == Edge::start && clock_gettime(CLOCK_MONOTONIC, &wall) != 0)
        throw std::runtime_error(std::string("cannot read the clock (clock_gettime): ") +
                                 std::strerror(errno));
    if (edge == Edge::end)
        steal = readstealticks(root, cpu);
    return {usage.ru_utime, usage.ru_stime, wall, usage.ru_nivcsw, usage.ru_majflt, steal};
}

std::int64_t elapsedms(std::int64_t fromseconds, std::int64_t fromfraction, std::int64_t toseconds,
                       std::int64_t tofraction, std::int64_t fractionspersecond)
{
    // Past this test the end is strictly later, which the unsigned subtraction below relies on.
    if (toseconds < fromseconds || (toseconds == fromseconds && tofraction <= fromfraction))
        return 0;
    // The difference of two signed values that may lie far apart is exact in
    // unsigned arithmetic once the later one is known to be the larger.
    std::uint64_t seconds =
        static_cast<std::uint64_t>(toseconds) - static_cast<std::uint64_t>(fromseconds);
    // A negative fraction borrows a second, and there is one to borrow because the seconds then
    // differ. From 1 s 900000 to 3 s 100000 microseconds, 2 and -800000 become 1 and 200000, which
    // makes 1200 ms.
    std::int64_t fraction = tofraction - fromfraction;
    if (fraction < 0) {
        seconds--;
        fraction += fractionspersecond;
    }
    // Tested before multiplying by 1000, which could overflow for a larger count.
    if (seconds >= static_cast<std::uint64_t>(MAX_MS / 1000))
        return MAX_MS;
    const std::int64_t ms =
        static_cast<std::int64_t>(seconds) * 1000 + fraction / (fractionspersecond / 1000);
    return ms < MAX_MS ? ms : MAX_MS;
}

std::optional<std::int64_t> tickms(std::uint64_t ticks, std::int64_t tickspersecond)
{
    if (tickspersecond <= 0)
        return std::nullopt;
    const auto rate = static_cast<std::uint64_t>(tickspersecond);
    // Whole seconds and the remainder are converted apart, so ticks is never multiplied by 1000 as
    // a whole: 250 ticks at 100 a second give 2000 + 500 = 2500 ms.
    const std::uint64_t seconds = ticks / rate;
    if (seconds >= static_cast<std::uint64_t>(MAX_MS / 1000))
        return MAX_MS;
    return static_cast<std::int64_t>(seconds * 1000 + (ticks % rate) * 1000 / rate);
}

RunFigures figuresbetween(const Reading &before, const Reading &after, std::int64_t tickspersecond)
{
    const auto micro = [](const timeval &from, const timeval &to) {
        return elapsedms(from.tv_sec, from.tv_usec, to.tv_sec, to.tv_usec, 1000000);
    };
    std::optional<std::int64_t> steal;
    // Both ends are needed for a difference. The counts are unsigned, so one that fell is made 0
    // here instead of wrapping to a huge value.
    if (before.steal_ticks && after.steal_ticks)
        steal = tickms(
            *after.steal_ticks > *before.steal_ticks ? *after.steal_ticks - *before.steal_ticks : 0,
            tickspersecond);
    // The values are matched to RunFigures by position, so their order must follow its fields; the
    // bare 0 is stores.
    return {micro(before.user, after.user),
            micro(before.system, after.system),
            elapsedms(before.wall.tv_sec, before.wall.tv_nsec, after.wall.tv_sec,
                      after.wall.tv_nsec, 1000000000),
            0,
            counted(before.involuntary_switches, after.involuntary_switches),
            counted(before.major_faults, after.major_faults),
            steal};
}

}  // namespace speedgauge::report
