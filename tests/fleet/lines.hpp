// Report lines for the fleet's tests, in the format speedgauge-report --json
// prints (format 2), with the figures a test sets and plausible others.
#ifndef SPEEDGAUGE_TESTS_FLEET_LINES_HPP
#define SPEEDGAUGE_TESTS_FLEET_LINES_HPP

#include <algorithm>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace speedgauge::testing {

// Builds one line of report JSON from a handful of figures, so that a test names just what it
// cares about. A Line holds those figures with defaults; reportjson derives the shortest and
// longest run and the allowance from them and fills the other keys with fixed values. reportline
// prints that object on one line, and reportlines joins several into the text of a file.
struct Line {
    std::string node;
    std::string cpumodel = "Test CPU @ 3.00GHz";
    std::int64_t medianms = 40000;
    std::int64_t spreadms = 0;  // max - min, around the median
    nlohmann::json standardwork = true;
    std::vector<std::string> warnings = {};
    std::string opening = "13333111";
    std::vector<std::int64_t> runsms = {};  // none: min, median and max
    nlohmann::json medianci95 = nullptr;
    nlohmann::json copies = nullptr;  // null: no "copies" key, the work run by the report
};

// allowance is speedgauge's: (msecs + 1) / 25 rounded up.
inline std::int64_t allowance(std::int64_t msecs)
{
    // Adding 24 before the whole division rounds up: 40000 gives 40025 / 25 = 1601, and 0 gives 1.
    return (msecs + 1 + 24) / 25;
}

inline nlohmann::ordered_json reportjson(const Line &l)
{
    // Made an array at once, so that a line without warnings prints [] and not null.
    nlohmann::ordered_json warnings = nlohmann::ordered_json::array();
    for (const auto &code : l.warnings)
        warnings.push_back({{"code", code}, {"message", "a sentence about " + code}});
    // The maximum is taken from the minimum, so an odd spread stays exact: a median of 40000 and a
    // spread of 5 give 39998 and 40003.
    std::int64_t min = l.medianms - l.spreadms / 2;
    std::int64_t max = min + l.spreadms;
    std::vector<std::int64_t> runs = {min, l.medianms, max};
    // Runs that are given replace spreadms, but the median is not worked out from them: the test
    // must set a medianms that fits.
    if (!l.runsms.empty()) {
        runs = l.runsms;
        min = *std::min_element(runs.begin(), runs.end());
        max = *std::max_element(runs.begin(), runs.end());
    }
    nlohmann::ordered_json line = {
        {"format_version", 2},
        {"opening", l.opening},
        {"stones", l.opening.size()},
        {"value", "draw"},
        {"settled", "searched"},
        {"stores", 72936946},
        {"standard_work", l.standardwork},
        {"runs_ms", runs},
        {"median_ms", l.medianms},
        {"min_ms", min},
        {"max_ms", max},
        {"allowance_seconds", allowance(l.medianms)},
        {"median_ci95_ms", l.medianci95},
        {"runs", nlohmann::ordered_json::array()},
        {"conditions", {{"load_1min", 0.02}, {"runnable_others", 0}, {"cpu", nullptr}}},
        {"machine",
         {{"hostname", "shared-host"},
          {"kernel", "Linux 6.1.0"},
          {"cpu_model", l.cpumodel},
          {"logical_cpus", 16},
          {"allowed_cpus", 16},
          {"memory_bytes", 34359738368},
          {"hypervisor", false},
          {"governor", "performance"},
          {"boost", true}}},
        {"build",
         {{"version", "1.0.0"}, {"compiler", "gcc 12.2.0"}, {"bits", 32}, {"static", true}}},
        {"scheduler", {{"job_id", 17}, {"node", l.node}, {"task", 0}}},
        {"warnings", warnings}};
    if (!l.copies.is_null())
        line["copies"] = l.copies;
    return line;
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
