// Copies: the calibration work run by several processes at once, each with
// its own table and pinned to a CPU of its own, so that the time measured is
// the time each of N jobs on one machine gets.
//
// The engine's state is process-wide, so each copy is a process. Every run,
// each copy sets up its board and empties its table, reports that it is
// ready, and waits; when all are ready the report releases them together, so
// that their solves overlap, and the run ends when the last copy has sent its
// result. The report owns the copies: it waits for each, within a bound once
// the others have answered, stops them all on a fault or on SIGINT or
// SIGTERM, and leaves none behind.
#ifndef SPEEDGAUGE_REPORT_COPIES_HPP
#define SPEEDGAUGE_REPORT_COPIES_HPP

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "report/measure.hpp"
#include "transtable/transtable.hpp"

namespace speedgauge::report {

// COPY_BYTES is the memory one copy needs: the engine's table and room for
// the rest of a process.
constexpr std::uint64_t COPY_BYTES = TABLE_BYTES + (std::uint64_t{8} << 20);

// spreadcpus picks n of the allowed CPUs, n at most their number, spread
// evenly over the list: the i-th copy gets allowed[i * size / n].
std::vector<int> spreadcpus(const std::vector<int> &allowed, std::size_t n);

// memoryfault returns why copies cannot have their memory when available
// (MemAvailable) bytes are free, or "" when they can or available is unknown.
std::string memoryfault(std::size_t copies, std::optional<std::uint64_t> available);

struct CopyRun {
    int cpu;
    Run run;
    std::int64_t startns;  // CLOCK_MONOTONIC when its solve started
};

struct CopiesOutcome {
    // status is 0 when every copy did every run, 1 on a fault, 128 + the
    // signal when the report was stopped by one.
    int status;
    std::string message;                     // for standard error on a fault
    std::vector<std::vector<CopyRun>> runs;  // [run][copy], complete when status is 0
};

// A copy that has not answered (got ready for a run, or sent its result)
// STRAGGLER_FACTOR times the longest time the others took after the last of
// them, and at least STRAGGLER_MIN_MS after, is stuck: stopped, or so starved
// of its CPU that its time would say nothing of the machine. The copies do the
// same work each on a CPU of its own, so a sound one ends close to the others
// (within a few percent here); one that has not ended by then runs at less
// than a quarter of their speed. The floor covers short solves, whose tens of
// milliseconds a hiccup of the machine (a page read back from swap, a burst of
// other work) can exceed many times over. When no copy has answered, the
// same bound holds after the longest time of the earlier runs, which did the
// same work.
constexpr std::int64_t STRAGGLER_FACTOR = 3;
constexpr std::int64_t STRAGGLER_MIN_MS = 10000;

// stragglerms is how long after the last of the others a copy may take to
// answer, when the others took at most longestms.
std::int64_t stragglerms(std::int64_t longestms);

// runcopies runs a valid opening runs times in one copy a CPU of cpus,
// calling onrun with each run's number as it starts. It installs its own
// SIGINT and SIGTERM handlers while it runs and restores the old ones.
CopiesOutcome runcopies(const std::string &opening, const std::vector<int> &cpus, int runs,
                        const std::function<void(int)> &onrun);

// A CopyRecord is what a copy sends the report, one write of a fixed size
// that a pipe delivers whole. The copies are forks of the report, so a Run
// travels as its bytes.
enum class RecordKind : std::uint32_t { ready = 1, result = 2, fault = 3 };

struct CopyRecord {
    std::uint32_t magic;
    RecordKind kind;
    std::int32_t copy;
    std::int32_t run;
    Run result;
    std::int64_t startns;
    char message[256];  // a fault's, NUL-terminated
};

constexpr std::uint32_t RECORD_MAGIC = 0x53475243;  // "SGRC"

// recordfault returns why the n bytes read as a record from copy for run
// are no sound record, or "" when they are one; a result's times must be
// whole and its msecs agree with its settlement and user time.
std::string recordfault(const void *bytes, std::size_t n, int copy, int run);

}  // namespace speedgauge::report

#endif
