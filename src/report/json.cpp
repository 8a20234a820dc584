/*
 * Builds the JSON form of a concluded report. formatjson fills the top-level object and calls the
 * smaller builders for the nested ones; an ordered_json keeps keys in the order they are first
 * assigned, so the order of the statements is the order in the output. Optional values go through
 * ornull, so an unknown one is written as null and its key stays in place. The per-copy parts are
 * the exception: their keys are there only when the report has copies.
 */
#include "report/json.hpp"

#include "common/display.hpp"
#include "common/utctime.hpp"
#include "format/reportjson.hpp"

namespace speedgauge::report {

namespace {

using nlohmann::ordered_json;
namespace key = format::key;
namespace runkey = format::runkey;
namespace conditionskey = format::conditionskey;
namespace machinekey = format::machinekey;
namespace buildkey = format::buildkey;
namespace schedulerkey = format::schedulerkey;
namespace warningkey = format::warningkey;

// The switch has no default, so a compiler that warns of unhandled enumerators can point at a new
// one. Only a value outside the four cases reaches the final "?".
const char *settledkey(Settled s)
{
    switch (s) {
    case Settled::searched:
        return "searched";
    case Settled::lastmovefour:
        return "last_move_four";
    case Settled::nextstonewins:
        return "next_stone_wins";
    case Settled::boardfull:
        return "board_full";
    }
    return "?";
}

// For an optional string, overload resolution prefers the plain function below to this template,
// so system text gets its UTF-8 repair without the caller asking for it.
template <typename T> ordered_json ornull(const std::optional<T> &value)
{
    return value ? ordered_json(*value) : ordered_json(nullptr);
}

// A string read from the system may hold any bytes; JSON holds UTF-8 only,
// so each byte that is no part of well-formed UTF-8 becomes U+FFFD.
ordered_json ornull(const std::optional<std::string> &text)
{
    return text ? ordered_json(display::validutf8(*text)) : ordered_json(nullptr);
}

}  // namespace

ordered_json machinejson(const Machine &m)
{
    ordered_json j;
    j[machinekey::hostname] = ornull(m.hostname);
    j[machinekey::kernel] = ornull(m.kernel);
    j[machinekey::cpu_model] = ornull(m.cpu_model);
    j[machinekey::logical_cpus] = ornull(m.logical_cpus);
    j[machinekey::allowed_cpus] = ornull(m.allowed_cpus);
    j[machinekey::memory_bytes] = ornull(m.memory_bytes);
    j[machinekey::hypervisor] = ornull(m.hypervisor);
    j[machinekey::governor] = ornull(m.governor);
    j[machinekey::boost] = ornull(m.boost);
    j[machinekey::machine_id] = ornull(m.machine_id);
    return j;
}

ordered_json buildjson(const Build &b)
{
    ordered_json j;
    j[buildkey::version] = b.version;
    j[buildkey::compiler] = b.compiler;
    j[buildkey::bits] = b.bits;
    j[buildkey::linkedstatic] = b.linkedstatic;
    j[buildkey::build_id] = ornull(b.build_id);
    return j;
}

ordered_json schedulerjson(const std::optional<Scheduler> &s)
{
    // Without a scheduler the whole object is null, which a reader can tell from a scheduler whose
    // fields are unknown.
    if (!s)
        return nullptr;
    ordered_json j;
    j[schedulerkey::job_id] = ornull(s->job_id);
    j[schedulerkey::node] = ornull(s->node);
    j[schedulerkey::task] = ornull(s->task);
    return j;
}

ordered_json conditionsjson(const Conditions &c)
{
    ordered_json j;
    j[conditionskey::load_1min] = ornull(c.load_1min);
    j[conditionskey::runnable_others] = ornull(c.runnable_others);
    j[conditionskey::cpu] = ornull(c.cpu);
    return j;
}

// This serves both a run and a single copy within a run, so a key added here appears in both
// places.
ordered_json runjson(const RunFigures &f)
{
    ordered_json j;
    j[runkey::user_ms] = f.user_ms;
    j[runkey::system_ms] = f.system_ms;
    j[runkey::wall_ms] = f.wall_ms;
    j[runkey::stores] = f.stores;
    j[runkey::involuntary_switches] = f.involuntary_switches;
    j[runkey::major_faults] = f.major_faults;
    j[runkey::steal_ms] = ornull(f.steal_ms);
    return j;
}

ordered_json warningsjson(const std::vector<Warning> &warnings)
{
    // A default-constructed value would be written as null; starting from array() makes an empty
    // list of warnings come out as [].
    ordered_json j = ordered_json::array();
    // The inner pairs begin with a string, so the library takes the braces for an object with two
    // keys, not for an array of arrays.
    for (const Warning &w : warnings)
        j.push_back({{warningkey::code, w.code}, {warningkey::message, w.message}});
    return j;
}

std::string formatjson(const Report &report)
{
    // The report must hold at least one run, since front() of an empty vector is undefined. The
    // value, the settlement and the top-level stores are those of this first run.
    const Run &first = report.runs.front();
    const auto standard = standardwork(report);
    ordered_json j;
    j[key::format_version] = format::FORMAT_VERSION;
    j[key::opening] = report.opening;
    j[key::stones] = report.opening.size();
    j[key::value] = valuename(first.value);
    j[key::settled] = settledkey(first.settled);
    j[key::stores] = first.figures.stores;
    j[key::standard_work] = ornull(standard);
    j[key::runs_ms] = times(report);
    j[key::median_ms] = report.summary.median;
    j[key::min_ms] = report.summary.min;
    j[key::max_ms] = report.summary.max;
    // allowance is a whole number of seconds; as an integer it reads as one.
    j[key::allowance_seconds] = static_cast<std::int64_t>(report.allowance);
    j[key::median_ci95_ms] =
        report.interval ? ordered_json::array({report.interval->first, report.interval->second})
                        : ordered_json(nullptr);
    ordered_json runs = ordered_json::array();
    for (std::size_t i = 0; i < report.runs.size(); i++) {
        ordered_json run = runjson(report.runs[i].figures);
        if (!report.copies.empty()) {
            ordered_json copies = ordered_json::array();
            // copies is indexed by run, then by copy, so when it is not empty it needs an entry
            // for each run. Three runs of four copies give three run objects, each with an array
            // of four.
            for (const CopyRun &c : report.copies[i]) {
                ordered_json copy;
                copy[runkey::cpu] = c.cpu;
                // update adds the figures after the cpu key already set, so cpu stays first in the
                // object.
                copy.update(runjson(c.run.figures));
                copies.push_back(copy);
            }
            run[runkey::copies] = copies;
        }
        runs.push_back(run);
    }
    j[key::runs] = runs;
    j[key::conditions] = conditionsjson(report.conditions);
    j[key::machine] = machinejson(report.machine);
    j[key::build] = buildjson(report.build);
    j[key::scheduler] = schedulerjson(report.scheduler);
    j[key::warnings] = warningsjson(report.warnings);
    if (!report.copies.empty()) {
        j[key::copies] = report.cpus.size();
        j[key::cpus] = report.cpus;
    }
    j[key::measured_at] = report.measured ? ordered_json(isoutc(*report.measured)) : nullptr;
    // dump() without an indent writes one line and escapes newlines inside strings, so the one
    // added here is the only one. It throws on text that is not UTF-8, which is why system strings
    // must pass through ornull first.
    return j.dump() + "\n";
}

}  // namespace speedgauge::report
