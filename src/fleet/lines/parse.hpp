// Parsing one line into a Reading: the parser's two entries.
#ifndef SPEEDGAUGE_FLEET_LINES_PARSE_HPP
#define SPEEDGAUGE_FLEET_LINES_PARSE_HPP

#include <functional>
#include <string>
#include <string_view>

#include "fleet/lines/record.hpp"

namespace speedgauge::fleet {

// parseline reads one line, without its newline: a report, a line of the
// raw form (rawform.hpp), or no report. It never throws.
Reading parseline(std::string_view line);

// parselong reads a line too long to keep: start is its first bytes, already
// read, and next gives each byte after them, -1 at the end of the line
// (the newline taken). It stops early past MAX_LINE_BYTES, or at a string or
// number longer than MAX_TOKEN_BYTES, so that the parser never holds more
// than that. ended tells whether the line's end was reached; if not, the
// caller passes over the rest.
Reading parselong(const std::string &start, const std::function<int()> &next, bool &ended);

// mayreport tells whether a line that begins with start, and goes on past
// it, can still be a report: start is the beginning of a JSON object that
// nothing so far has spoilt.
bool mayreport(std::string_view start);

}  // namespace speedgauge::fleet

#endif
