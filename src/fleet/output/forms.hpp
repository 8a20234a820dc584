// What the forms of the summary and of the comparison share: the choice of
// form, a text table whose columns are as wide as their widest cell, a CSV
// field, the words for a failure and a change, and when a calibration was
// measured.
#ifndef SPEEDGAUGE_FLEET_OUTPUT_FORMS_HPP
#define SPEEDGAUGE_FLEET_OUTPUT_FORMS_HPP

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fleet/summary/summary.hpp"

namespace speedgauge::fleet {

enum class Format { text, json, csv, markdown, html };

// A column of a table: its heading and whether it is aligned to the right,
// as the number columns are, which a page sorts as numbers.
struct Column {
    std::string title;
    bool right;
};
std::string texttable(const std::vector<Column> &columns,
                      const std::vector<std::vector<std::string>> &cells);

// csvfield is the text visible (its control characters shown as escapes,
// as in every form, so that a line break or an escape sequence from outside
// never reaches a terminal that shows the file), quoted when it holds a
// comma or a quote, with a leading = + - @ kept from a spreadsheet's
// formulas by a '.
std::string csvfield(const std::string &raw);

// joined is the items with separator between them.
std::string joined(const std::vector<std::string> &items, const char *separator);

// failedtext is "NODE at FILE:LINE: REASON", without the node when the line
// named none.
std::string failedtext(const Failed &f);

// signedchange is a change in percent with its sign and one decimal:
// "+15.2 %", "-3.0 %", "+0.0 %" (never "-0.0 %").
std::string signedchange(double percent);

// asciialnum tells an ASCII letter or digit, whatever the locale.
bool asciialnum(char c);

// wordsof is text's ASCII letters and digits, each run of other characters
// between them one _: "Intel(R) Xeon(R) @ 2.40GHz" is Intel_R_Xeon_R_2_40GHz.
std::string wordsof(std::string_view text);

// measuredtext says when a calibration was measured, to the minute:
// "2026-12-26 01:40 UTC", or "FIRST to LAST", with the file's time standing
// for the lines that carry none, and saying so.
std::string measuredtext(const Measured &m);

// measuredspan is the first and the last time of measuredtext, as UTC times
// of ISO 8601 for the JSON forms; none when not known.
std::pair<std::optional<std::string>, std::optional<std::string>> measuredspan(const Measured &m);

}  // namespace speedgauge::fleet

#endif
