/*
 * Derives the report's figures and exit verdict from its solves. Runs with and without copies are
 * first flattened by solves into one named list, and the statistics, warnings, standard work check
 * and verdict all use that list. The runs or copies, the conditions and the machine must be in
 * place before conclude is called, since it reads them to fill the remaining fields.
 */
#include "report/report.hpp"

#include <algorithm>
#include <climits>
#include <cstddef>

#include "app/calibration.hpp"

namespace speedgauge::report {

std::vector<Solve> solves(const Report &report)
{
    std::vector<Solve> all;
    for (std::size_t i = 0; i < report.copies.size(); i++)
        for (std::size_t c = 0; c < report.copies[i].size(); c++)
            all.push_back({copyname(static_cast<int>(i) + 1, c, report.copies[i][c].cpu),
                           report.copies[i][c].run});
    // With copies, runs repeats each run's slowest copy, so adding it too would count that solve
    // twice.
    if (report.copies.empty())
        for (std::size_t i = 0; i < report.runs.size(); i++)
            all.push_back({"run " + std::to_string(i + 1), report.runs[i]});
    return all;
}

std::vector<std::int64_t> times(const Report &report)
{
    std::vector<std::int64_t> msecs;
    for (const Solve &s : solves(report))
        msecs.push_back(s.run.msecs);
    return msecs;
}

std::size_t slowestcopy(const std::vector<CopyRun> &run)
{
    std::size_t slowest = 0;
    // The strict comparison keeps the first of equals. An empty run also gives 0, so a caller must
    // not index with the result unless there is a copy.
    for (std::size_t i = 1; i < run.size(); i++)
        if (run[i].run.msecs > run[slowest].run.msecs)
            slowest = i;
    return slowest;
}

std::string copyname(int run, std::size_t copy, int cpu)
{
    return "run " + std::to_string(run) + ", copy " + std::to_string(copy + 1) + " on CPU " +
           std::to_string(cpu);
}

double allowancefor(std::int64_t msecs)
{
    // allowance takes an int, so a larger time would not survive the cast.
    if (msecs <= INT_MAX)
        return allowance(static_cast<int>(msecs));
    // Adding 24 rounds the division up: 100 gives 124 / 25 = 4, and 101 gives 125 / 25 = 5.
    const std::int64_t seconds = (msecs + 24) / 25;
    return static_cast<double>(seconds);
}

void conclude(Report &report)
{
    const std::vector<Solve> all = solves(report);
    std::vector<std::int64_t> msecs;
    std::vector<Timed> timed;
    for (const Solve &s : all) {
        msecs.push_back(s.run.msecs);
        timed.push_back({s.name, s.run.figures});
    }
    report.summary = timestats(msecs);
    report.interval = medianinterval(msecs);
    report.allowance = allowancefor(report.summary.median);
    // Cleared first, because the loop compares against the copy it points to, and a position from
    // an earlier call might no longer exist.
    report.slowest = std::nullopt;
    for (std::size_t i = 0; i < report.copies.size(); i++)
        for (std::size_t c = 0; c < report.copies[i].size(); c++)
            if (!report.slowest ||
                report.copies[i][c].run.msecs >
                    report.copies[report.slowest->run][report.slowest->copy].run.msecs)
                report.slowest = CopyAt{i, c};
    // Pinned runs, and every copy, read the steal of their own CPU.
    const bool pinned = report.conditions.cpu || !report.copies.empty();
    // An unpinned run reads steal over all CPUs together, so the warnings need to know how many
    // share that figure; an unknown count is taken as 1.
    const int stealcpus = pinned ? 1 : report.machine.logical_cpus.value_or(1);
    report.warnings = decidewarnings(report.conditions, timed, report.summary, stealcpus);
}

std::optional<bool> standardwork(const Report &report)
{
    if (!report.benchmark)
        return std::nullopt;
    const std::vector<Solve> all = solves(report);
    return std::all_of(all.begin(), all.end(),
                       [](const Solve &s) { return s.run.figures.stores == STANDARD_STORES; });
}

Verdict verdict(const Report &report)
{
    const std::vector<Solve> all = solves(report);
    // front needs at least one solve, so a report without runs must not get here.
    const Solve &first = all.front();
    for (const Solve &s : all) {
        const std::uint64_t stores = s.run.figures.stores;
        // This is tested before the comparison between solves, so a benchmark report ends in 3 or
        // 0: once a solve passes here, it also equals the first.
        if (report.benchmark && stores != STANDARD_STORES)
            return {3, "the benchmark made " + std::to_string(stores) +
                           " table stores, not the standard " + std::to_string(STANDARD_STORES) +
                           ": this build measures something else"};
        if (stores != first.run.figures.stores)
            return {1, s.name + " made " + std::to_string(stores) + " table stores and " +
                           first.name + " made " + std::to_string(first.run.figures.stores) +
                           ": the search does not repeat its work"};
    }
    return {0, ""};
}

}  // namespace speedgauge::report
