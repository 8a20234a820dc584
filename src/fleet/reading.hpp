// The fleet's reading of report lines: one JSON object a line, as
// speedgauge-report --json prints it (format/reportjson.hpp names the
// version and the keys), read into the few figures
// the summary needs, or the reason the line is no report.
//
// A line counts as a report when it is a JSON object with
//   "format_version"    the integer 2,
//   "standard_work"     true, false or null,
//   "median_ms"         a whole number of milliseconds, 0 or more,
//   "allowance_seconds" a whole number of seconds, 0 or more,
//   "machine"           an object.
// Every other key it uses may be missing or null, and then is unknown:
// "min_ms" and "max_ms" (the spread), "runs_ms" (an array of whole numbers,
// of which only the count is kept), "median_ci95_ms" (two whole numbers, the
// lower first), "copies", "opening", "machine"."cpu_model",
// "machine"."hostname", "scheduler"."node", "build"."build_id" (missing in
// the lines of a report program older than the key) and "warnings". A key
// that is there with a value of the wrong type makes the line no report: it
// was not written by a program that speaks this format.
#ifndef SPEEDGAUGE_FLEET_READING_HPP
#define SPEEDGAUGE_FLEET_READING_HPP

#include <cstddef>
#include <cstdint>
#include <istream>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "format/reportjson.hpp"

namespace speedgauge::fleet {

// FORMAT_VERSION is the version of the report lines this program reads: the
// one speedgauge-report writes.
using format::FORMAT_VERSION;

struct Record {
    // node is scheduler.node when there is one, else machine.hostname, else
    // "": simulated and container nodes often share one hostname.
    std::string node;
    std::optional<std::string> cpumodel;
    std::optional<std::string> opening;
    std::int64_t medianms;
    std::optional<std::int64_t> minms;
    std::optional<std::int64_t> maxms;
    std::int64_t allowanceseconds;
    std::optional<bool> standardwork;  // null: not the benchmark opening
    std::size_t runs;                  // the times in runs_ms; 0 when unknown
    std::optional<std::pair<std::int64_t, std::int64_t>> medianci95;
    std::optional<std::int64_t> copies;  // none: the report ran the work itself
    std::vector<std::string> warnings;   // the codes, each once, in the order given
    std::optional<std::string> buildid;  // of the report program that measured
};

// Reading is a record, or the reason the line is none.
struct Reading {
    std::optional<Record> record;
    std::string fault;
};

// readline reads one line, without its newline. It never throws.
Reading readline(std::string_view line);

// Where a line came from: a file (or "-" for standard input) and its line
// number from 1.
struct Source {
    std::string file;
    std::size_t line;
};

std::string describe(const Source &source);  // "FILE:LINE"

struct Entry {
    Source source;
    Reading reading;
};

// readlines reads every line of in; blank lines are skipped, a last line
// without a newline is read. A CR before the newline is dropped. Many lines
// are read by several threads, each taking a stretch of them.
std::vector<Entry> readlines(std::istream &in, const std::string &file);

}  // namespace speedgauge::fleet

#endif
