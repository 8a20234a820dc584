/*
 * Compares the figures with the header's thresholds and collects a warning for each one exceeded.
 * decidewarnings looks at the conditions once, then at each solve by itself, then at the
 * statistics of them all; it appends as it goes, so the order of its blocks is the order of the
 * result. Absent optional figures raise no warning.
 */
#include "report/warnings.hpp"

#include "common/numbers.hpp"

namespace speedgauge::report {

namespace {

std::string ms(std::int64_t value)
{
    return std::to_string(value) + " ms";
}

// above tells whether part exceeds percent of whole; times are at most
// MAX_MS, so the products stay far inside 64 bits.
bool above(std::int64_t part, std::int64_t whole, std::int64_t percent)
{
    // Multiplying both sides avoids a division that would truncate or meet a whole of 0. Equality
    // is not above: 50 of 1000 at 5 % compares 5000 with 5000 and gives false.
    return part * 100 > whole * percent;
}

}  // namespace

std::vector<Warning> decidewarnings(const Conditions &conditions, const std::vector<Timed> &timed,
                                    const TimeStats &stats, int stealcpus)
{
    std::vector<Warning> found;
    const bool others = conditions.runnable_others && *conditions.runnable_others > 0;
    const bool loaded = conditions.load_1min && *conditions.load_1min >= BUSY_LOAD;
    if (others || loaded) {
        std::string message = "the machine was busy before the first run:";
        if (conditions.runnable_others)
            message += " " +
                       counted(*conditions.runnable_others, "other runnable process",
                               "other runnable processes") +
                       ",";
        if (conditions.load_1min)
            message += " 1-minute load " + fixed(*conditions.load_1min, 2) + ",";
        // Either condition for entering needs a value that is present, so at least one clause was
        // added and the last character is its comma.
        message.back() = ';';
        found.push_back({"busy", message + " the runs shared the CPUs with other work"});
    }

    for (const Timed &t : timed) {
        const RunFigures &f = t.figures;
        const std::int64_t cpu = f.user_ms + f.system_ms;
        const std::int64_t waited = f.wall_ms - cpu;
        // Both limits must be passed: 10 ms waited on 100 ms of CPU time is 10 % but not over the
        // floor, while 60 ms on 1000 ms passes both.
        if (waited > WAITED_MIN_MS && above(waited, cpu, WAITED_PERCENT))
            found.push_back({"waited", t.who + " waited for a CPU: " + ms(f.wall_ms) +
                                           " of wall time for " + ms(cpu) + " of CPU time"});
        if (f.steal_ms) {
            // The run's share of the steal of stealcpus CPUs, rounded up.
            const std::int64_t cpus = stealcpus > 0 ? stealcpus : 1;
            // The floor of 1 on cpus prevents a division by zero. For example, 45 ms over 4 CPUs
            // gives 48 / 4 = 12 ms.
            const std::int64_t steal = (*f.steal_ms + cpus - 1) / cpus;
            if (steal > STOLEN_MIN_MS && above(steal, f.wall_ms, STOLEN_PERCENT))
                found.push_back({"stolen", t.who + " lost " + ms(steal) + " of its " +
                                               ms(f.wall_ms) +
                                               " of wall time to the hypervisor (steal)"});
        }
        if (f.major_faults > 0)
            found.push_back(
                {"swapped", t.who + " had " +
                                counted(f.major_faults, "major page fault", "major page faults") +
                                ": it waited for memory to be read back from disk"});
    }

    const std::int64_t range = stats.max - stats.min;
    // With a median of 1000 ms, a range of 80 ms is 8 % yet stays under the floor and gives no
    // warning.
    if (timed.size() > 1 && range > SPREAD_MIN_MS && stats.spreadpercent > SPREAD_PERCENT)
        found.push_back({"spread", "the times spread " + fixed(stats.spreadpercent, 1) + " % (" +
                                       ms(stats.min) + " to " + ms(stats.max) +
                                       "): the machine's speed changed from run to run"});
    return found;
}

}  // namespace speedgauge::report
