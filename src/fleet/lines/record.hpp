// What the fleet reads from one line: a report, as speedgauge-report --json
// prints it (format/reportjson.hpp names the version and the keys), read
// into the few figures the summary needs, or the reason the line is none.
//
// A line counts as a report when it is a JSON object with
//   "format_version"    the integer 2 or 3,
//   "standard_work"     true, false or null,
//   "median_ms"         a whole number of milliseconds, 1 or more,
//   "allowance_seconds" a whole number of seconds, 0 or more,
//   "machine"           an object.
// Every other key it uses may be missing or null, and then is unknown:
// "min_ms" and "max_ms" (the spread; min_ms not above max_ms), "runs_ms" (an
// array of whole numbers, of which the count and the two shortest and two
// longest are kept: a fixed size whatever the count), "median_ci95_ms"
// (two whole numbers, the lower first), "copies", "opening",
// "machine"."cpu_model", "machine"."hostname", "scheduler"."node",
// "build"."build_id" (missing in the lines of a report program older than the
// key), "warnings" and "measured_at" (a UTC time, "2027-01-04T08:40:12Z", of
// format 3; a string of another form makes the line no report). A key that is there with a value of
// the wrong type makes the line no report: it was not written by a program that speaks this format.
// A line past the limits below is no report either.
#ifndef SPEEDGAUGE_FLEET_LINES_RECORD_HPP
#define SPEEDGAUGE_FLEET_LINES_RECORD_HPP

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "format/reportjson.hpp"

namespace speedgauge::fleet {

// The versions of the report lines this program reads: from the earliest it
// knows to the one speedgauge-report writes.
using format::EARLIEST_READ_VERSION;
using format::FORMAT_VERSION;

// The edges of runs_ms, sorted: the shortest, the second shortest, the
// second longest and the longest run. Of 2 runs, the second shortest is the
// longest and the second longest the shortest; of 3, both second ones are the
// middle run.
struct RunEdges {
    std::int64_t shortest;
    std::int64_t second;
    std::int64_t secondlast;
    std::int64_t longest;
    bool operator==(const RunEdges &o) const
    {
        return shortest == o.shortest && second == o.second && secondlast == o.secondlast &&
               longest == o.longest;
    }
};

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
    std::optional<RunEdges> runedges;  // of runs_ms, when it has 2 times or more
    std::optional<std::pair<std::int64_t, std::int64_t>> medianci95;
    std::optional<std::int64_t> copies;  // none: the report ran the work itself
    std::vector<std::string> warnings;   // the codes, each once, in the order given
    std::optional<std::string> buildid;  // of the report program that measured
    // hostname: machine.hostname, which stays when a scheduler renames its
    // node; none when the line does not say it.
    std::optional<std::string> hostname = std::nullopt;
    // machineid: machine.machine_id, which tells machines apart whatever
    // their names; none when the line does not say it (before format 4).
    std::optional<std::string> machineid = std::nullopt;
    // measured: when the report's last run ended, in seconds since 1970;
    // none when the line does not say.
    std::optional<std::int64_t> measured = std::nullopt;
};

// A line of a run's raw form (rawform.hpp): what it says of a node.
struct RawLine {
    enum class Kind {
        output,  // a line that a task printed, which is no report
        noline,  // a task that printed no line
        absent,  // a node that was not run
        more,    // lines of a node that are no report, left out of the raw file
    };
    Kind kind;
    std::string node;        // "" when Slurm did not say
    int task = -1;           // of output and noline, and of more when given
    std::string state;       // of absent: as sinfo says it
    std::string reason;      // of absent: Slurm's or the administrator's, "" for none
    std::uint64_t more = 0;  // of more: how many lines were left out
};

// Reading is a record, or the reason the line is none.
struct Reading {
    Reading() = default;
    Reading(std::optional<Record> r, std::string f) : record(std::move(r)), fault(std::move(f)) {}
    std::optional<Record> record;
    std::string fault;
    std::optional<RawLine> raw;  // for a line of the raw form
};

// The limits beyond which a line is no report. A report's line is 1 to 3 kB;
// the longest the report can write, 100 runs of 1024 copies with three
// warnings for each copy of each run, is under 100 MB even with every
// figure at its widest; it nests 5 levels deep (the report, its runs, a run,
// its copies, a copy), and its longest strings are the warnings' sentences,
// of a few hundred bytes.
constexpr std::size_t MAX_LINE_BYTES = std::size_t{128} << 20;
constexpr std::size_t MAX_DEPTH = 16;
constexpr std::size_t MAX_TOKEN_BYTES = std::size_t{1} << 20;  // a string or number
// A line up to MAX_KEPT_BYTES is kept and read with others in a thread; a
// longer one is read as it comes in, never held whole.
constexpr std::size_t MAX_KEPT_BYTES = std::size_t{1} << 20;

}  // namespace speedgauge::fleet

#endif
