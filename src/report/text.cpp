/*
 * Builds the text report by appending "key: fact" lines to one string, so the order of the calls
 * in formattext is the order of the output. Small helpers turn the machine, build, scheduler and
 * conditions records into one-line facts, and known gives absent values a common wording. Facts
 * about the position come from the first run, while times are listed for each run or copy and then
 * summed up by the statistics computed beforehand.
 */
#include "report/text.hpp"

#include "app/calibration.hpp"
#include "common/display.hpp"
#include "common/numbers.hpp"

namespace speedgauge::report {

namespace {

const char *settledtext(Settled s)
{
    switch (s) {
    case Settled::searched:
        return "by search";
    case Settled::lastmovefour:
        return "at once, the last move made four in a row";
    case Settled::nextstonewins:
        return "at once, the side to move wins with its next stone";
    case Settled::boardfull:
        return "at once, the board is full";
    }
    // The switch has no default, so this is reached only by a value outside the listed
    // enumerators.
    return "?";
}

// show is called only when there is a value, so formatters such as number and yesno never have to
// handle an absent one.
template <typename T, typename Show> std::string known(const std::optional<T> &value, Show show)
{
    return value ? show(*value) : std::string("unknown");
}

// text is a string read from the system, shown as a terminal may show it.
std::string text(const std::string &s)
{
    return display::visible(s);
}

std::string number(std::int64_t n)
{
    return std::to_string(n);
}

std::string yesno(bool b)
{
    return b ? "yes" : "no";
}

std::string cpunames(const std::vector<int> &cpus)
{
    std::string names;
    // The comma goes before every name but the first, so CPUs 2 and 5 give "2,5" and an empty list
    // gives an empty string.
    for (int cpu : cpus)
        names += (names.empty() ? "" : ",") + std::to_string(cpu);
    return names;
}

std::string machineline(const Machine &m)
{
    return "host " + known(m.hostname, text) + ", kernel " + known(m.kernel, text) + ", model " +
           known(m.cpu_model, text) + ", " + known(m.logical_cpus, number) + " logical CPUs, " +
           known(m.allowed_cpus, number) + " allowed, memory " +
           known(m.memory_bytes,
                 [](std::uint64_t b) {
                     // Divides by 1024 three times over: 17179869184 bytes come to 16 GiB.
                     return fixed(static_cast<double>(b) / (1024.0 * 1024 * 1024), 1) + " GiB";
                 }) +
           ", hypervisor " + known(m.hypervisor, yesno) + ", governor " + known(m.governor, text) +
           ", boost " + known(m.boost, [](bool b) { return std::string(b ? "on" : "off"); });
}

std::string buildline(const Build &b)
{
    return "speedgauge-report " + b.version + ", " + b.compiler + ", " + std::to_string(b.bits) +
           "-bit, " + (b.linkedstatic ? "static" : "dynamic") + ", build id " +
           known(b.build_id, text);
}

std::string schedulerline(const Scheduler &s)
{
    // The job id is shown only for a Slurm task; readscheduler leaves it absent for the fleet's,
    // where it would read as "unknown".
    const std::string where = s.fleet ? "speedgauge-fleet's task outside a scheduler"
                                      : "Slurm job " + known(s.job_id, number);
    return where + ", node " + known(s.node, text) + ", task " + known(s.task, number);
}

std::string conditionsline(const Conditions &c)
{
    return "1-minute load " + known(c.load_1min, [](double l) { return fixed(l, 2); }) + ", " +
           (c.runnable_others
                ? counted(*c.runnable_others, "other runnable process", "other runnable processes")
                : "unknown other runnable processes") +
           ", " + (c.cpu ? "pinned to CPU " + std::to_string(*c.cpu) : "not pinned");
}

}  // namespace

std::string formattext(const Report &report)
{
    // There must be at least one run, since front() of an empty vector is undefined.
    const Run &first = report.runs.front();
    const TimeStats &summary = report.summary;
    std::string out;
    const auto line = [&out](const std::string &key, const std::string &fact) {
        out += key + ": " + fact + "\n";
    };
    line("machine", machineline(report.machine));
    line("build", buildline(report.build));
    if (report.scheduler)
        line("scheduler", schedulerline(*report.scheduler));
    line("conditions", conditionsline(report.conditions));
    line("opening", report.opening.empty() ? "(none, the empty board)" : report.opening);
    // Each character of the opening counts as one stone, so its length also tells whose turn it
    // is: 3 characters are 3 stones, an odd number, and the second player is to move.
    line("stones", std::to_string(report.opening.size()));
    line("to move", report.opening.size() % 2 == 0 ? "first player" : "second player");
    line("value for the side to move", valuename(first.value));
    line("settled", settledtext(first.settled));
    line("table stores", std::to_string(first.figures.stores));
    // Two tests are at work here: an empty result leaves the line out, while a result holding
    // false prints the "no" text.
    if (const auto standard = standardwork(report))
        line("standard work",
             *standard ? "yes, the standard " + std::to_string(STANDARD_STORES) + " stores"
                       : "no, not the standard " + std::to_string(STANDARD_STORES) +
                             " stores: this build measures something else");
    const auto runfacts = [](const Run &r) {
        return std::to_string(r.msecs) + " ms, " + std::to_string(r.figures.stores) +
               " stores, wall " + std::to_string(r.figures.wall_ms) + " ms, " +
               counted(r.figures.involuntary_switches, "switch", "switches");
    };
    if (report.copies.empty()) {
        for (std::size_t i = 0; i < report.runs.size(); i++)
            line("run " + std::to_string(i + 1), runfacts(report.runs[i]));
    } else {
        line("copies", std::to_string(report.cpus.size()) +
                           (report.cpus.size() == 1 ? ", on CPU " : ", on CPUs ") +
                           cpunames(report.cpus));
        for (const Solve &s : solves(report))
            line(s.name, runfacts(s.run));
        // The run index counts from 0 in copies but from 1 in the printed name, hence the + 1 for
        // the run alone; the copy number is passed on as it is.
        if (report.slowest) {
            const CopyRun &slowest = report.copies[report.slowest->run][report.slowest->copy];
            line("slowest copy", copyname(static_cast<int>(report.slowest->run) + 1,
                                          report.slowest->copy, slowest.cpu) +
                                     ", " + std::to_string(slowest.run.msecs) + " ms");
        }
    }
    // A single time would be its own minimum, median and maximum, so the statistics start at two.
    if (times(report).size() > 1) {
        line("minimum", std::to_string(summary.min) + " ms");
        line("median", std::to_string(summary.median) + " ms");
        // Several times need not give an interval: medianinterval returns nothing for fewer than
        // six.
        if (report.interval)
            line("median 95% interval", std::to_string(report.interval->first) + " to " +
                                            std::to_string(report.interval->second) + " ms");
        line("maximum", std::to_string(summary.max) + " ms");
        // Times with minimum 980, median 1000 and maximum 1030 have a spread of 50 / 1000, or 5 %.
        line("spread", fixed(summary.spreadpercent, 1) + " %");
    }
    for (const Warning &w : report.warnings)
        line("warning", w.message);
    // Appended directly, because line would put a key in front of it and a newline behind it.
    return out + allowanceline(report.allowance);
}

}  // namespace speedgauge::report
