// Reading the machine: what it is (host, kernel, CPU, memory, frequency
// policy) and how busy it is (load, runnable processes, stolen time).
//
// Every reader takes the root folder under which it finds /proc and /sys:
// "" for this machine, a fixture folder in the tests. A source that is
// missing or cannot be parsed gives nothing (null in the report), never a
// failure: a container without cpufreq files is normal. Nothing here starts a
// process.
#ifndef SPEEDGAUGE_REPORT_MACHINE_HPP
#define SPEEDGAUGE_REPORT_MACHINE_HPP

#include <sched.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace speedgauge::report {

struct Machine {
    std::optional<std::string> hostname;
    std::optional<std::string> kernel;  // system name and release, "Linux 6.1.0"
    std::optional<std::string> cpu_model;
    std::optional<int> logical_cpus;  // online CPUs
    std::optional<int> allowed_cpus;  // CPUs this process may run on
    std::optional<std::uint64_t> memory_bytes;
    std::optional<bool> hypervisor;
    std::optional<std::string> governor;  // of the CPU the runs use
    std::optional<bool> boost;
    std::optional<std::string> machine_id;
};

// Identity is what uname tells: the host name and the kernel.
struct Identity {
    std::optional<std::string> hostname;
    std::optional<std::string> kernel;
};

// Conditions are the machine's state before the first run, and the CPU the
// runs are pinned to.
struct Conditions {
    std::optional<double> load_1min;
    std::optional<int> runnable_others;  // runnable processes but this one
    std::optional<int> cpu;
};

// RUNNABLE_SAMPLES readings of procs_running, RUNNABLE_SAMPLE_MS apart, of
// which readconditions keeps the fewest: a process that runs for a moment
// (a daemon waking up) is not a busy machine, one that computes is in every
// reading.
constexpr int RUNNABLE_SAMPLES = 5;
constexpr int RUNNABLE_SAMPLE_MS = 10;

// readconditions reads the load and the runnable processes other than this
// one, and records cpu.
Conditions readconditions(const std::string &root, std::optional<int> cpu);

// readidentity asks uname.
Identity readidentity();

// readmachine puts the identity, the readers below and the allowed CPUs
// together; governorcpu is the CPU whose governor is read.
Machine readmachine(const std::string &root, const Identity &identity,
                    std::optional<int> allowedcpus, int governorcpu);

// readmachineid is /etc/machine-id: 32 hex digits; none for anything else.
std::optional<std::string> readmachineid(const std::string &root);

// readcpumodel is the first "model name" of /proc/cpuinfo.
std::optional<std::string> readcpumodel(const std::string &root);

// readhypervisor tells whether the first "flags" line of /proc/cpuinfo has
// the flag "hypervisor", which a virtual CPU shows.
std::optional<bool> readhypervisor(const std::string &root);

// readlogicalcpus counts the CPU list in /sys/devices/system/cpu/online.
std::optional<int> readlogicalcpus(const std::string &root);

// readmeminfo is the field key of /proc/meminfo ("MemTotal",
// "MemAvailable") in bytes.
std::optional<std::uint64_t> readmeminfo(const std::string &root, const std::string &key);

// readgovernor is the cpufreq scaling governor of cpu.
std::optional<std::string> readgovernor(const std::string &root, int cpu);

// readboost is whether boost or turbo is enabled: cpufreq/boost when it
// exists, else the inverse of intel_pstate/no_turbo.
std::optional<bool> readboost(const std::string &root);

// readload is the 1-minute load average of /proc/loadavg.
std::optional<double> readload(const std::string &root);

// readprocsrunning is procs_running of /proc/stat: the runnable threads,
// the reader's own included.
std::optional<int> readprocsrunning(const std::string &root);

// readstealticks is the steal column of /proc/stat, in clock ticks, for cpu
// or, without one, summed over all CPUs.
std::optional<std::uint64_t> readstealticks(const std::string &root, std::optional<int> cpu);

// allowedcpus lists the CPUs this process may run on, in increasing order;
// empty when the affinity cannot be read. getaffinity reads it as
// sched_getaffinity(2) does, into a set of the given bytes.
using Affinity = std::function<int(std::size_t bytes, cpu_set_t *set)>;
std::vector<int> allowedcpus(const Affinity &getaffinity);
std::vector<int> allowedcpus();

}  // namespace speedgauge::report

#endif
