// The JSON form of a report: one object on one line, in the format that
// format/reportjson.hpp names (its version and keys). The keys and their
// order are a contract that scripts read; the README and the man page
// document them key by key.
#ifndef SPEEDGAUGE_REPORT_JSON_HPP
#define SPEEDGAUGE_REPORT_JSON_HPP

#include <nlohmann/json.hpp>
#include <string>

#include "report/report.hpp"

namespace speedgauge::report {

// These give the objects of the same names; every field that is not known
// is null.
nlohmann::ordered_json machinejson(const Machine &machine);
nlohmann::ordered_json buildjson(const Build &build);
nlohmann::ordered_json schedulerjson(const std::optional<Scheduler> &scheduler);
nlohmann::ordered_json conditionsjson(const Conditions &conditions);
nlohmann::ordered_json runjson(const RunFigures &figures);
nlohmann::ordered_json warningsjson(const std::vector<Warning> &warnings);

// formatjson writes a concluded report, ending with a newline.
std::string formatjson(const Report &report);

}  // namespace speedgauge::report

#endif
