/*
 * Gathers what the system tells about the machine and its present load. The file readers put root
 * before their paths, so they can be pointed at another directory tree, while readidentity and
 * allowedcpus ask the kernel by call. A source that is absent or not in the expected form gives an
 * empty optional, or an empty list of CPUs, so one missing fact does not cost the others.
 * readmachine and readconditions put the single readers together, and these rest on the helpers at
 * the top for reading files, lines and fields.
 */
#include "report/machine.hpp"

#include <sched.h>
#include <sys/utsname.h>
#include <time.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>

#include "common/lines.hpp"
#include "common/numbers.hpp"
#include "report/cpulist.hpp"

namespace speedgauge::report {

namespace {

// READ_LIMIT bounds what a reader takes from one file, and LINE_LIMIT from
// one line of /proc/cpuinfo, which is read only up to the line it looks
// for: it has about 1.5 kB a CPU, 6 MB on a machine of 4096.
constexpr std::size_t READ_LIMIT = 4 << 20;
constexpr std::size_t LINE_LIMIT = 1 << 20;

// The file is read to its end instead of by its size, because files in /proc report a size of 0.
// One longer than READ_LIMIT gives nothing, not a cut-off text that could pass for whole.
std::optional<std::string> readfile(const std::string &root, const std::string &path)
{
    std::ifstream in(root + path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::string text;
    char buffer[4096];
    // The last, short read sets the fail state but still delivers bytes, which gcount shows. A
    // file of 5000 bytes gives 4096, then 904 from a read that fails, then 0, which ends the loop.
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        text.append(buffer, static_cast<std::size_t>(in.gcount()));
        if (text.size() > READ_LIMIT)
            return std::nullopt;
    }
    // Reaching the end also sets the fail state, so only bad() tells a read error from a normal
    // finish.
    if (in.bad())
        return std::nullopt;
    return text;
}

// filelines is the lines of a file, without their newlines.
std::optional<std::vector<std::string>> filelines(const std::string &root, const std::string &path)
{
    const auto text = readfile(root, path);
    if (!text)
        return std::nullopt;
    std::vector<std::string> lines;
    alllines(*text, [&](std::string_view line) { lines.emplace_back(line); });
    return lines;
}

std::string trim(const std::string &text)
{
    const char *blank = " \t\r\n";
    const std::size_t first = text.find_first_not_of(blank);
    if (first == std::string::npos)
        return "";
    // Some character is not blank here, so the second search cannot fail. For " a b\n" first is 1
    // and the last is 3, which gives the 3 characters "a b".
    return text.substr(first, text.find_last_not_of(blank) - first + 1);
}

// cpuinfofield is the value of the first line of /proc/cpuinfo whose name
// is key, read up to that line.
std::optional<std::string> cpuinfofield(const std::string &root, const std::string &key)
{
    std::ifstream in(root + "/proc/cpuinfo", std::ios::binary);
    std::string pending;
    std::optional<std::string> found;
    const auto online = [&](std::string_view line) {
        const std::size_t colon = line.find(':');
        // The other lines of the same buffer are still handed over after a match, so the test of
        // found is what keeps the first value. The split is at the first colon, so the value
        // itself may contain more.
        if (!found && colon != std::string_view::npos &&
            trim(std::string(line.substr(0, colon))) == key)
            found = trim(std::string(line.substr(colon + 1)));
    };
    char buffer[4096];
    while (!found && in && (in.read(buffer, sizeof buffer) || in.gcount() > 0)) {
        pending.append(buffer, static_cast<std::size_t>(in.gcount()));
        // What eachline returns stays in pending and is continued by the next read. With 100 bytes
        // pending and 30 returned, the first 70 are erased.
        pending.erase(0, pending.size() - eachline(pending, online).size());
        if (pending.size() > LINE_LIMIT)
            return std::nullopt;
    }
    // A last line without a newline is still in pending at this point. After a read error it may
    // be cut short, so it is not used then.
    if (!found && !in.bad() && !pending.empty())
        online(pending);
    return found;
}

// statfields is the words of the line of /proc/stat whose first word is
// name, without that word.
std::optional<std::vector<std::string>> statfields(const std::string &root, const std::string &name)
{
    const auto lines = filelines(root, "/proc/stat");
    if (!lines)
        return std::nullopt;
    for (const std::string &line : *lines) {
        std::istringstream words(line);
        std::string first;
        // The first word must match whole: "cpu" finds the line of totals and not "cpu0", and
        // "cpu1" does not find "cpu10".
        if (!(words >> first) || first != name)
            continue;
        std::vector<std::string> fields;
        for (std::string w; words >> w;)
            fields.push_back(w);
        return fields;
    }
    return std::nullopt;
}

std::optional<int> smallcount(std::optional<std::uint64_t> value)
{
    // A number too large for an int counts as unknown, as the cast would otherwise change it.
    if (!value || *value > static_cast<std::uint64_t>(std::numeric_limits<int>::max()))
        return std::nullopt;
    return static_cast<int>(*value);
}

void pause(int ms)
{
    // For 1500 ms this is 1 s and 500000000 ns. When a signal interrupts the sleep, nanosleep
    // writes the time left into wait, so the loop sleeps only the rest; any other error ends it.
    timespec wait{ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
    while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
    }
}

}  // namespace

// Takes RUNNABLE_SAMPLES readings, with a pause between them, and keeps the lowest, so that a
// short burst of other work does not count as load. It blocks for the length of those pauses.
// Readings of 3, 2 and 4 give 2, less the reader itself 1. There must be at least one sample,
// because fewest is dereferenced after the loop.
Conditions readconditions(const std::string &root, std::optional<int> cpu)
{
    std::optional<int> fewest;
    for (int i = 0; i < RUNNABLE_SAMPLES; i++) {
        if (i > 0)
            pause(RUNNABLE_SAMPLE_MS);
        const auto running = readprocsrunning(root);
        // One failed reading makes the count unknown, but the load and the CPU are still reported.
        if (!running)
            return {readload(root), std::nullopt, cpu};
        if (!fewest || *running < *fewest)
            fewest = *running;
    }
    // The reader itself is running while it reads.
    return {readload(root), *fewest > 0 ? *fewest - 1 : 0, cpu};
}

Identity readidentity()
{
    utsname names{};
    if (uname(&names) != 0)
        return {};
    return {std::string(names.nodename), std::string(names.sysname) + " " + names.release};
}

Machine readmachine(const std::string &root, const Identity &identity,
                    std::optional<int> allowedcpus, int governorcpu)
{
    // The values fill Machine by position, so a change in the order of its members must be
    // repeated here.
    return {identity.hostname,    identity.kernel,
            readcpumodel(root),   readlogicalcpus(root),
            allowedcpus,          readmeminfo(root, "MemTotal"),
            readhypervisor(root), readgovernor(root, governorcpu),
            readboost(root),      readmachineid(root)};
}

std::optional<std::string> readmachineid(const std::string &root)
{
    const auto text = readfile(root, "/etc/machine-id");
    if (!text)
        return std::nullopt;
    const std::string id = trim(*text);
    // Only 32 lower-case hexadecimal digits count as an id, so a placeholder such as the word
    // "uninitialized" gives nothing.
    if (id.size() != 32 || id.find_first_not_of("0123456789abcdef") != std::string::npos)
        return std::nullopt;
    return id;
}

std::optional<std::string> readcpumodel(const std::string &root)
{
    auto model = cpuinfofield(root, "model name");
    if (model && model->empty())
        return std::nullopt;
    return model;
}

std::optional<bool> readhypervisor(const std::string &root)
{
    // Nothing means that there is no flags line to judge by, as on processors whose cpuinfo names
    // its features otherwise; false means that the flags were read and the word was not among
    // them.
    const auto flags = cpuinfofield(root, "flags");
    if (!flags)
        return std::nullopt;
    std::istringstream words(*flags);
    for (std::string w; words >> w;)
        if (w == "hypervisor")
            return true;
    return false;
}

std::optional<int> readlogicalcpus(const std::string &root)
{
    const auto text = readfile(root, "/sys/devices/system/cpu/online");
    if (!text)
        return std::nullopt;
    const auto cpus = parsecpulist(*text);
    if (!cpus)
        return std::nullopt;
    // The list is expanded before counting: "0-3,8" gives 5. These are the CPUs online, which can
    // be more than this process may use.
    return static_cast<int>(cpus->size());
}

std::optional<std::uint64_t> readmeminfo(const std::string &root, const std::string &key)
{
    const auto lines = filelines(root, "/proc/meminfo");
    if (!lines)
        return std::nullopt;
    for (const std::string &line : *lines) {
        std::istringstream words(line);
        std::string name;
        std::string amount;
        std::string unit;
        std::string rest;
        if (!(words >> name) || name != key + ":")
            continue;
        // The line must have exactly an amount and "kB" after its name; a different unit or a
        // further word gives nothing, not a wrongly scaled number.
        if (!(words >> amount >> unit) || unit != "kB" || (words >> rest))
            return std::nullopt;
        const auto kib = wholedecimal(amount);
        // The bound is checked before multiplying, since an unsigned product would wrap silently.
        // 16384 kB gives 16777216 bytes.
        if (!kib || *kib > std::numeric_limits<std::uint64_t>::max() / 1024)
            return std::nullopt;
        return *kib * 1024;
    }
    return std::nullopt;
}

std::optional<std::string> readgovernor(const std::string &root, int cpu)
{
    const auto text = readfile(root, "/sys/devices/system/cpu/cpu" + std::to_string(cpu) +
                                         "/cpufreq/scaling_governor");
    if (!text || trim(*text).empty())
        return std::nullopt;
    return trim(*text);
}

std::optional<bool> readboost(const std::string &root)
{
    // When this file can be read it decides alone, and an unexpected value in it does not lead on
    // to the second file.
    if (const auto boost = readfile(root, "/sys/devices/system/cpu/cpufreq/boost")) {
        const std::string value = trim(*boost);
        if (value == "0" || value == "1")
            return value == "1";
        return std::nullopt;
    }
    if (const auto noturbo = readfile(root, "/sys/devices/system/cpu/intel_pstate/no_turbo")) {
        const std::string value = trim(*noturbo);
        // no_turbo has the opposite sense, so "0" means that boost is on.
        if (value == "0" || value == "1")
            return value == "0";
    }
    return std::nullopt;
}

std::optional<double> readload(const std::string &root)
{
    const auto text = readfile(root, "/proc/loadavg");
    if (!text)
        return std::nullopt;
    std::istringstream words(*text);
    std::string first;
    if (!(words >> first))
        return std::nullopt;
    char *end = nullptr;
    const double load = std::strtod(first.c_str(), &end);
    // strtod stops at the first character it cannot use, so end must be the end of the word. It
    // also accepts "inf" and "nan", which isfinite refuses.
    if (end != first.c_str() + first.size() || !std::isfinite(load) || load < 0)
        return std::nullopt;
    return load;
}

std::optional<int> readprocsrunning(const std::string &root)
{
    const auto fields = statfields(root, "procs_running");
    if (!fields || fields->size() != 1)
        return std::nullopt;
    return smallcount(wholedecimal(fields->front()));
}

std::optional<std::uint64_t> readstealticks(const std::string &root, std::optional<int> cpu)
{
    // user nice system idle iowait irq softirq steal ...
    constexpr std::size_t STEAL_FIELD = 7;
    // The fields come without the name, so index 7 is the eighth number: "cpu3 10 0 5 900 2 0 1 4"
    // gives 4. Without a cpu the line of totals is read. A line with fewer columns gives nothing.
    const auto fields = statfields(root, cpu ? "cpu" + std::to_string(*cpu) : "cpu");
    if (!fields || fields->size() <= STEAL_FIELD)
        return std::nullopt;
    return wholedecimal((*fields)[STEAL_FIELD]);
}

// The call is a parameter, so the growth of the set can be driven by something other than the
// kernel. The sizes tried are 1024, 2048, 4096 and 8192. An empty result means that the CPUs are
// not known; otherwise they are in ascending order.
std::vector<int> allowedcpus(const Affinity &getaffinity)
{
    // The kernel refuses a set smaller than the CPUs it was built for, with
    // EINVAL, however few the machine has: the set grows until it takes it.
    for (int count = 1024; count <= MAX_CPU + 1; count *= 2) {
        const CpuSet set(count);
        if (getaffinity(set.bytes(), set.get()) == 0) {
            std::vector<int> cpus;
            for (int cpu = 0; cpu < count; cpu++)
                if (CPU_ISSET_S(static_cast<std::size_t>(cpu), set.bytes(), set.get()))
                    cpus.push_back(cpu);
            return cpus;
        }
        // Only EINVAL can be cured by a larger set, so any other error ends the search.
        if (errno != EINVAL)
            return {};
    }
    return {};
}

std::vector<int> allowedcpus()
{
    // Pid 0 stands for the calling thread. The C library's function returns 0 on success, which
    // the test above relies on; the bare system call returns a number of bytes instead.
    return allowedcpus(
        [](std::size_t bytes, cpu_set_t *set) { return sched_getaffinity(0, bytes, set); });
}

}  // namespace speedgauge::report
