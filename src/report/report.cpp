#include "report/report.hpp"

#include <algorithm>
#include <climits>
#include <cstddef>

#include "app/calibration.hpp"

namespace speedgauge::report {

std::vector<std::int64_t> times(const Report &report)
{
    std::vector<std::int64_t> msecs;
    for (const Run &r : report.runs)
        msecs.push_back(r.msecs);
    return msecs;
}

double allowancefor(std::int64_t msecs)
{
    if (msecs <= INT_MAX)
        return allowance(static_cast<int>(msecs));
    const std::int64_t seconds = (msecs + 24) / 25;
    return static_cast<double>(seconds);
}

void conclude(Report &report)
{
    const std::vector<std::int64_t> msecs = times(report);
    report.summary = summarize(msecs);
    report.interval = medianinterval(msecs);
    report.allowance = allowancefor(report.summary.median);
    std::vector<Timed> timed;
    for (std::size_t i = 0; i < report.runs.size(); i++)
        timed.push_back({"run " + std::to_string(i + 1), report.runs[i].figures});
    const int stealcpus = report.conditions.cpu ? 1 : report.machine.logical_cpus.value_or(1);
    report.warnings = decidewarnings(report.conditions, timed, report.summary, stealcpus);
}

std::optional<bool> standardwork(const Report &report)
{
    if (!report.benchmark)
        return std::nullopt;
    return std::all_of(report.runs.begin(), report.runs.end(),
                       [](const Run &r) { return r.figures.stores == STANDARD_STORES; });
}

Verdict verdict(const Report &report)
{
    const std::uint64_t first = report.runs.front().figures.stores;
    for (std::size_t i = 0; i < report.runs.size(); i++) {
        const std::uint64_t stores = report.runs[i].figures.stores;
        if (report.benchmark && stores != STANDARD_STORES)
            return {3, "the benchmark made " + std::to_string(stores) +
                           " table stores, not the standard " + std::to_string(STANDARD_STORES) +
                           ": this build measures something else"};
        if (stores != first)
            return {1, "run " + std::to_string(i + 1) + " made " + std::to_string(stores) +
                           " table stores and run 1 made " + std::to_string(first) +
                           ": the search does not repeat its work"};
    }
    return {0, ""};
}

}  // namespace speedgauge::report
