// The forms of a fleet summary: text for a person, one JSON object, CSV with
// one node a row, and Markdown. Each prints the Summary's figures as they are;
// none computes one. Names, models and reasons come from outside input: the
// text form shows them visible (common/display.hpp: control characters as
// escapes), Markdown as cells that render as the plain text they hold, and
// JSON and CSV keep them exactly (JSON escaped; CSV quoted, with a leading
// = + - @ kept from a spreadsheet's formulas by a ').
#ifndef SPEEDGAUGE_FLEET_OUTPUT_SUMMARYFORMS_HPP
#define SPEEDGAUGE_FLEET_OUTPUT_SUMMARYFORMS_HPP

#include <string>

#include "fleet/output/forms.hpp"
#include "fleet/summary/summary.hpp"

namespace speedgauge::fleet {

// SUMMARY_VERSION is the version of the JSON form's keys.
constexpr int SUMMARY_VERSION = 4;

std::string formattext(const Summary &s);
std::string formatjson(const Summary &s);
std::string formatcsv(const Summary &s);
std::string formatmarkdown(const Summary &s);
std::string formathtml(const Summary &s);

std::string format(const Summary &s, Format f);

}  // namespace speedgauge::fleet

#endif
