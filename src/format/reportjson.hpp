// The JSON form of a report: one object on one line, which speedgauge-report
// --json writes and speedgauge-fleet reads. Its version and every key are
// named here and nowhere else, so that the writer and the reader cannot
// part: a key renamed here is renamed on both sides, and one misspelt on
// either does not compile. The README and the man page document the keys one
// by one, with their types.
#ifndef SPEEDGAUGE_FORMAT_REPORTJSON_HPP
#define SPEEDGAUGE_FORMAT_REPORTJSON_HPP

namespace speedgauge::format {

// FORMAT_VERSION is the value of "format_version". Every change takes a new
// version: a key added (build_id in 2, measured_at in 3, machine_id in 4, and
// in 4 a scheduler block of a fleet's task outside a scheduler), so that a reader
// can tell a line that lacks it by its version, and a change that a reader of
// the earlier version would misread (a key removed or renamed, a value with
// a new meaning or type). EARLIEST_READ_VERSION is the earliest version the
// fleet reads: each later one only added keys.
constexpr int FORMAT_VERSION = 4;
constexpr int EARLIEST_READ_VERSION = 2;

// The keys of the report object, in the order they are written.
namespace key {
constexpr const char *format_version = "format_version";
constexpr const char *opening = "opening";
constexpr const char *stones = "stones";
constexpr const char *value = "value";
constexpr const char *settled = "settled";
constexpr const char *stores = "stores";
constexpr const char *standard_work = "standard_work";
constexpr const char *runs_ms = "runs_ms";
constexpr const char *median_ms = "median_ms";
constexpr const char *min_ms = "min_ms";
constexpr const char *max_ms = "max_ms";
constexpr const char *allowance_seconds = "allowance_seconds";
constexpr const char *median_ci95_ms = "median_ci95_ms";
constexpr const char *runs = "runs";
constexpr const char *conditions = "conditions";
constexpr const char *machine = "machine";
constexpr const char *build = "build";
constexpr const char *scheduler = "scheduler";
constexpr const char *warnings = "warnings";
// With --copies only: the number of copies and their CPUs.
constexpr const char *copies = "copies";
constexpr const char *cpus = "cpus";
// When the last run ended, UTC, as "2027-01-04T08:40:12Z"; last, after the
// keys of format 2, whose lines lack it.
constexpr const char *measured_at = "measured_at";
}  // namespace key

// The keys of each object of "runs", and of each copy in a run's "copies".
namespace runkey {
constexpr const char *user_ms = "user_ms";
constexpr const char *system_ms = "system_ms";
constexpr const char *wall_ms = "wall_ms";
constexpr const char *stores = "stores";
constexpr const char *involuntary_switches = "involuntary_switches";
constexpr const char *major_faults = "major_faults";
constexpr const char *steal_ms = "steal_ms";
constexpr const char *copies = "copies";  // of a run, with --copies
constexpr const char *cpu = "cpu";        // of a copy, first
}  // namespace runkey

namespace conditionskey {
constexpr const char *load_1min = "load_1min";
constexpr const char *runnable_others = "runnable_others";
constexpr const char *cpu = "cpu";
}  // namespace conditionskey

namespace machinekey {
constexpr const char *hostname = "hostname";
constexpr const char *kernel = "kernel";
constexpr const char *cpu_model = "cpu_model";
constexpr const char *logical_cpus = "logical_cpus";
constexpr const char *allowed_cpus = "allowed_cpus";
constexpr const char *memory_bytes = "memory_bytes";
constexpr const char *hypervisor = "hypervisor";
constexpr const char *governor = "governor";
constexpr const char *boost = "boost";
// /etc/machine-id, which tells one machine apart from another whatever its
// names; last, after the keys of format 3, whose lines lack it.
constexpr const char *machine_id = "machine_id";
}  // namespace machinekey

namespace buildkey {
constexpr const char *version = "version";
constexpr const char *compiler = "compiler";
constexpr const char *bits = "bits";
constexpr const char *linkedstatic = "static";
// The linker's build id of the program, in hex, or null when it has none.
constexpr const char *build_id = "build_id";
}  // namespace buildkey

namespace schedulerkey {
constexpr const char *job_id = "job_id";
constexpr const char *node = "node";
constexpr const char *task = "task";
}  // namespace schedulerkey

namespace warningkey {
constexpr const char *code = "code";
constexpr const char *message = "message";
}  // namespace warningkey

}  // namespace speedgauge::format

#endif
