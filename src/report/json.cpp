#include "report/json.hpp"

#include "common/display.hpp"

namespace speedgauge::report {

namespace {

using nlohmann::ordered_json;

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
    j["hostname"] = ornull(m.hostname);
    j["kernel"] = ornull(m.kernel);
    j["cpu_model"] = ornull(m.cpu_model);
    j["logical_cpus"] = ornull(m.logical_cpus);
    j["allowed_cpus"] = ornull(m.allowed_cpus);
    j["memory_bytes"] = ornull(m.memory_bytes);
    j["hypervisor"] = ornull(m.hypervisor);
    j["governor"] = ornull(m.governor);
    j["boost"] = ornull(m.boost);
    return j;
}

ordered_json buildjson(const Build &b)
{
    ordered_json j;
    j["version"] = b.version;
    j["compiler"] = b.compiler;
    j["bits"] = b.bits;
    j["static"] = b.linkedstatic;
    return j;
}

ordered_json schedulerjson(const std::optional<Scheduler> &s)
{
    if (!s)
        return nullptr;
    ordered_json j;
    j["job_id"] = ornull(s->job_id);
    j["node"] = ornull(s->node);
    j["task"] = ornull(s->task);
    return j;
}

ordered_json conditionsjson(const Conditions &c)
{
    ordered_json j;
    j["load_1min"] = ornull(c.load_1min);
    j["runnable_others"] = ornull(c.runnable_others);
    j["cpu"] = ornull(c.cpu);
    return j;
}

ordered_json runjson(const RunFigures &f)
{
    ordered_json j;
    j["user_ms"] = f.user_ms;
    j["system_ms"] = f.system_ms;
    j["wall_ms"] = f.wall_ms;
    j["stores"] = f.stores;
    j["involuntary_switches"] = f.involuntary_switches;
    j["major_faults"] = f.major_faults;
    j["steal_ms"] = ornull(f.steal_ms);
    return j;
}

ordered_json warningsjson(const std::vector<Warning> &warnings)
{
    ordered_json j = ordered_json::array();
    for (const Warning &w : warnings)
        j.push_back({{"code", w.code}, {"message", w.message}});
    return j;
}

std::string formatjson(const Report &report)
{
    const Run &first = report.runs.front();
    const auto standard = standardwork(report);
    ordered_json j;
    j["format_version"] = FORMAT_VERSION;
    j["opening"] = report.opening;
    j["stones"] = report.opening.size();
    j["value"] = valuename(first.value);
    j["settled"] = settledkey(first.settled);
    j["stores"] = first.figures.stores;
    j["standard_work"] = ornull(standard);
    j["runs_ms"] = times(report);
    j["median_ms"] = report.summary.median;
    j["min_ms"] = report.summary.min;
    j["max_ms"] = report.summary.max;
    // allowance is a whole number of seconds; as an integer it reads as one.
    j["allowance_seconds"] = static_cast<std::int64_t>(report.allowance);
    j["median_ci95_ms"] =
        report.interval ? ordered_json::array({report.interval->first, report.interval->second})
                        : ordered_json(nullptr);
    ordered_json runs = ordered_json::array();
    for (std::size_t i = 0; i < report.runs.size(); i++) {
        ordered_json run = runjson(report.runs[i].figures);
        if (!report.copies.empty()) {
            ordered_json copies = ordered_json::array();
            for (const CopyRun &c : report.copies[i]) {
                ordered_json copy;
                copy["cpu"] = c.cpu;
                copy.update(runjson(c.run.figures));
                copies.push_back(copy);
            }
            run["copies"] = copies;
        }
        runs.push_back(run);
    }
    j["runs"] = runs;
    j["conditions"] = conditionsjson(report.conditions);
    j["machine"] = machinejson(report.machine);
    j["build"] = buildjson(report.build);
    j["scheduler"] = schedulerjson(report.scheduler);
    j["warnings"] = warningsjson(report.warnings);
    if (!report.copies.empty()) {
        j["copies"] = report.cpus.size();
        j["cpus"] = report.cpus;
    }
    return j.dump() + "\n";
}

}  // namespace speedgauge::report
