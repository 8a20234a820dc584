// The forms of a fleet summary: text for a person, one JSON object, CSV with
// one node a row, and Markdown. Each prints the Summary's figures as they are;
// none computes one. Names and models come from outside input, so control
// characters are shown as '?' in every form but JSON, which escapes them.
#ifndef SPEEDGAUGE_FLEET_FORMATS_HPP
#define SPEEDGAUGE_FLEET_FORMATS_HPP

#include <string>
#include <vector>

#include "fleet/rules.hpp"

namespace speedgauge::fleet {

// SUMMARY_VERSION is the version of the JSON form's keys.
constexpr int SUMMARY_VERSION = 1;

enum class Format { text, json, csv, markdown };

std::string formattext(const Summary &s);
std::string formatjson(const Summary &s);
std::string formatcsv(const Summary &s);
std::string formatmarkdown(const Summary &s);

std::string format(const Summary &s, Format f);

// What the forms of the summary and of the comparison share: a text table
// whose columns are as wide as their widest cell, and a CSV field, quoted
// when it must be, with a leading = + - @ kept from a spreadsheet's formulas.
struct Column {
    std::string title;
    bool right;  // aligned to the right
};
std::string texttable(const std::vector<Column> &columns,
                      const std::vector<std::vector<std::string>> &cells);
std::string csvfield(const std::string &raw);

// printable replaces each control character by '?'.
std::string printable(const std::string &text);

}  // namespace speedgauge::fleet

#endif
