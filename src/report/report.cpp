#include "report/report.hpp"

#include <algorithm>
#include <climits>
#include <cstddef>

#include "app/calibration.hpp"

namespace speedgauge::report {

std::vector<std::int64_t> times(const Report &report)
{
    std::vector<std::int64_t> msecs;
    if (!report.copies.empty()) {
        for (const auto &run : report.copies)
            for (const CopyRun &c : run)
                msecs.push_back(c.run.msecs);
        return msecs;
    }
    for (const Run &r : report.runs)
        msecs.push_back(r.msecs);
    return msecs;
}

std::size_t slowestcopy(const std::vector<CopyRun> &run)
{
    std::size_t slowest = 0;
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
    for (std::size_t i = 0; i < report.copies.size(); i++)
        for (std::size_t c = 0; c < report.copies[i].size(); c++)
            timed.push_back({copyname(static_cast<int>(i) + 1, c, report.copies[i][c].cpu),
                             report.copies[i][c].run.figures});
    if (report.copies.empty())
        for (std::size_t i = 0; i < report.runs.size(); i++)
            timed.push_back({"run " + std::to_string(i + 1), report.runs[i].figures});
    // Pinned runs, and every copy, read the steal of their own CPU.
    const bool pinned = report.conditions.cpu || !report.copies.empty();
    const int stealcpus = pinned ? 1 : report.machine.logical_cpus.value_or(1);
    report.warnings = decidewarnings(report.conditions, timed, report.summary, stealcpus);
}

std::optional<bool> standardwork(const Report &report)
{
    if (!report.benchmark)
        return std::nullopt;
    const auto standard = [](const Run &r) { return r.figures.stores == STANDARD_STORES; };
    for (const auto &run : report.copies)
        for (const CopyRun &c : run)
            if (!standard(c.run))
                return false;
    return std::all_of(report.runs.begin(), report.runs.end(), standard);
}

Verdict verdict(const Report &report)
{
    // Each solve with its name: every run, or every copy of every run.
    std::vector<std::pair<std::string, std::uint64_t>> solves;
    for (std::size_t i = 0; i < report.copies.size(); i++)
        for (std::size_t c = 0; c < report.copies[i].size(); c++)
            solves.emplace_back(copyname(static_cast<int>(i) + 1, c, report.copies[i][c].cpu),
                                report.copies[i][c].run.figures.stores);
    if (report.copies.empty())
        for (std::size_t i = 0; i < report.runs.size(); i++)
            solves.emplace_back("run " + std::to_string(i + 1), report.runs[i].figures.stores);

    const auto &[firstname, first] = solves.front();
    for (const auto &[name, stores] : solves) {
        if (report.benchmark && stores != STANDARD_STORES)
            return {3, "the benchmark made " + std::to_string(stores) +
                           " table stores, not the standard " + std::to_string(STANDARD_STORES) +
                           ": this build measures something else"};
        if (stores != first) {
            std::string message = name + " made " + std::to_string(stores) + " table stores and ";
            message += firstname;
            message += " made " + std::to_string(first) + ": the search does not repeat its work";
            return {1, message};
        }
    }
    return {0, ""};
}

}  // namespace speedgauge::report
