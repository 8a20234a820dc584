// Report lines for the fleet's tests. Each is a line that the built
// speedgauge-report printed (captured when the tests are built), with the
// figures a test sets put in through the format's own keys: no line here is
// written by a copy of the writer. Keys the fleet does not read keep what
// the report wrote for its short opening.
#ifndef SPEEDGAUGE_TESTS_FLEET_LINES_HPP
#define SPEEDGAUGE_TESTS_FLEET_LINES_HPP

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/calibration.hpp"
#include "format/reportjson.hpp"

namespace speedgauge::testing {

struct Line {
    std::string node;
    std::string cpumodel = "Test CPU @ 3.00GHz";
    std::int64_t medianms = 40000;
    std::int64_t spreadms = 0;  // max - min, around the median
    nlohmann::json standardwork = true;
    std::vector<std::string> warnings = {};
    std::string opening = BENCHMARK_OPENING;
    // The report program's build id, a string or null; unset keeps the one of
    // the built report.
    std::optional<nlohmann::json> buildid = std::nullopt;
    std::vector<std::int64_t> runsms = {};  // none: min, median and max
    nlohmann::json medianci95 = nullptr;
    nlohmann::json copies = nullptr;  // null: no "copies" key, the work run by the report itself
    nlohmann::json hostname = "shared-host";  // machine.hostname: a string or null
    // measured_at: a string or null; one time for every line, so that the
    // forms that say it are the same from run to run.
    nlohmann::json measuredat = "2026-12-25T10:00:00Z";
    // machine.machine_id: null, or a string; nodes of one id are one machine.
    nlohmann::json machineid = nullptr;
};

// capturedline is the line speedgauge-report printed at build time, parsed.
inline const nlohmann::ordered_json &capturedline()
{
    static const nlohmann::ordered_json line = [] {
        std::ifstream in(SPEEDGAUGE_REPORT_LINE);
        std::string text;
        if (!std::getline(in, text))
            throw std::runtime_error("no report line in " SPEEDGAUGE_REPORT_LINE);
        return nlohmann::ordered_json::parse(text);
    }();
    return line;
}

inline nlohmann::ordered_json reportjson(const Line &l)
{
    namespace key = format::key;
    nlohmann::ordered_json warnings = nlohmann::ordered_json::array();
    for (const auto &code : l.warnings)
        warnings.push_back(
            {{format::warningkey::code, code}, {format::warningkey::message, "about " + code}});
    std::int64_t min = l.medianms - l.spreadms / 2;
    std::int64_t max = min + l.spreadms;
    std::vector<std::int64_t> runs = {min, l.medianms, max};
    if (!l.runsms.empty()) {
        runs = l.runsms;
        min = *std::min_element(runs.begin(), runs.end());
        max = *std::max_element(runs.begin(), runs.end());
    }
    nlohmann::ordered_json j = capturedline();
    j[key::opening] = l.opening;
    j[key::stones] = l.opening.size();
    j[key::standard_work] = l.standardwork;
    j[key::runs_ms] = runs;
    j[key::median_ms] = l.medianms;
    j[key::min_ms] = min;
    j[key::max_ms] = max;
    j[key::median_ci95_ms] = l.medianci95;
    // The allowance speedgauge itself gives for that time.
    j[key::allowance_seconds] =
        static_cast<std::int64_t>(speedgauge::allowance(static_cast<int>(l.medianms)));
    j[key::machine][format::machinekey::hostname] = l.hostname;
    j[key::machine][format::machinekey::machine_id] = l.machineid;
    j[key::machine][format::machinekey::cpu_model] = l.cpumodel;
    j[key::scheduler][format::schedulerkey::node] = l.node;
    j[key::warnings] = warnings;
    if (l.buildid)
        j[key::build][format::buildkey::build_id] = *l.buildid;
    if (!l.copies.is_null())
        j[key::copies] = l.copies;
    j[key::measured_at] = l.measuredat;
    return j;
}

// capturedbuildid is the build id in the built report's line, null without one.
inline nlohmann::json capturedbuildid()
{
    return capturedline()[format::key::build][format::buildkey::build_id];
}

inline std::string reportline(const Line &l)
{
    return reportjson(l).dump();
}

inline std::string reportlines(const std::vector<Line> &lines)
{
    std::string text;
    for (const auto &l : lines)
        text += reportline(l) + "\n";
    return text;
}

}  // namespace speedgauge::testing

#endif
