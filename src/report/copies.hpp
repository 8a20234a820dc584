// Copies: the calibration work run by several processes at once, each with
// its own table and pinned to a CPU of its own, so that the time measured is
// the time each of N jobs on one machine gets.
//
// The engine's state is process-wide, so each copy is a process. Every run,
// each copy sets up its board and empties its table, reports that it is
// ready, and waits; when all are ready the report releases them together, so
// that their solves overlap, and the run ends when the last copy has sent its
// result. The report owns the copies: it waits for each, stops them all on a
// fault or on SIGINT or SIGTERM, and leaves none behind.
#ifndef SPEEDGAUGE_REPORT_COPIES_HPP
#define SPEEDGAUGE_REPORT_COPIES_HPP

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "report/measure.hpp"

namespace speedgauge::report {

// COPY_BYTES is the memory one copy needs: its table of 66448552 bytes and
// room for the rest of a process.
constexpr std::uint64_t TABLE_BYTES_PER_COPY = 66448552;
constexpr std::uint64_t COPY_BYTES = TABLE_BYTES_PER_COPY + (std::uint64_t{8} << 20);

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

// runcopies runs a valid opening runs times in one copy a CPU of cpus,
// calling onrun with each run's number as it starts. It installs its own
// SIGINT and SIGTERM handlers while it runs and restores the old ones.
CopiesOutcome runcopies(const std::string &opening, const std::vector<int> &cpus, int runs,
                        const std::function<void(int)> &onrun);

// A Record is what a copy sends the report, one write of a fixed size that a
// pipe delivers whole.
enum class RecordKind : std::uint32_t { ready = 1, result = 2, fault = 3 };

struct Record {
    std::uint32_t magic;
    RecordKind kind;
    std::int32_t copy;
    std::int32_t run;
    std::int32_t value;
    std::int32_t settled;
    std::int64_t user_ms;
    std::int64_t system_ms;
    std::int64_t wall_ms;
    std::uint64_t stores;
    std::int64_t involuntary_switches;
    std::int64_t major_faults;
    std::int64_t steal_ms;  // -1 for unknown
    std::int64_t msecs;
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
