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

#include "report/cpulist.hpp"

namespace speedgauge::report {

namespace {

// READ_LIMIT bounds what a reader takes from one file; the largest source,
// /proc/cpuinfo, has about 1.5 kB a CPU.
constexpr std::size_t READ_LIMIT = 4 << 20;

std::optional<std::string> readfile(const std::string &root, const std::string &path)
{
    std::ifstream in(root + path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::string text;
    char buffer[4096];
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        text.append(buffer, static_cast<std::size_t>(in.gcount()));
        if (text.size() > READ_LIMIT)
            return std::nullopt;
    }
    if (in.bad())
        return std::nullopt;
    return text;
}

// readlines is the lines of a file, without their newlines.
std::optional<std::vector<std::string>> readlines(const std::string &root, const std::string &path)
{
    const auto text = readfile(root, path);
    if (!text)
        return std::nullopt;
    std::vector<std::string> lines;
    std::istringstream in(*text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

std::string trim(const std::string &text)
{
    const char *blank = " \t\r\n";
    const std::size_t first = text.find_first_not_of(blank);
    if (first == std::string::npos)
        return "";
    return text.substr(first, text.find_last_not_of(blank) - first + 1);
}

// unsignedvalue reads a whole decimal number that fits in 64 bits, and
// nothing else.
std::optional<std::uint64_t> unsignedvalue(const std::string &text)
{
    if (text.empty() || text.size() > 20)
        return std::nullopt;
    std::uint64_t value = 0;
    for (char ch : text) {
        if (ch < '0' || ch > '9')
            return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(ch - '0');
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

// cpuinfofield is the value of the first line of /proc/cpuinfo whose name
// is key.
std::optional<std::string> cpuinfofield(const std::string &root, const std::string &key)
{
    const auto lines = readlines(root, "/proc/cpuinfo");
    if (!lines)
        return std::nullopt;
    for (const std::string &line : *lines) {
        const std::size_t colon = line.find(':');
        if (colon != std::string::npos && trim(line.substr(0, colon)) == key)
            return trim(line.substr(colon + 1));
    }
    return std::nullopt;
}

// statfields is the words of the line of /proc/stat whose first word is
// name, without that word.
std::optional<std::vector<std::string>> statfields(const std::string &root, const std::string &name)
{
    const auto lines = readlines(root, "/proc/stat");
    if (!lines)
        return std::nullopt;
    for (const std::string &line : *lines) {
        std::istringstream words(line);
        std::string first;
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
    if (!value || *value > static_cast<std::uint64_t>(std::numeric_limits<int>::max()))
        return std::nullopt;
    return static_cast<int>(*value);
}

void pause(int ms)
{
    timespec wait{0, static_cast<long>(ms) * 1000000L};
    while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
    }
}

}  // namespace

Conditions readconditions(const std::string &root, std::optional<int> cpu)
{
    std::optional<int> fewest;
    for (int i = 0; i < RUNNABLE_SAMPLES; i++) {
        if (i > 0)
            pause(RUNNABLE_SAMPLE_MS);
        const auto running = readprocsrunning(root);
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
    return {identity.hostname,    identity.kernel,
            readcpumodel(root),   readlogicalcpus(root),
            allowedcpus,          readmeminfo(root, "MemTotal"),
            readhypervisor(root), readgovernor(root, governorcpu),
            readboost(root)};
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
    return static_cast<int>(cpus->size());
}

std::optional<std::uint64_t> readmeminfo(const std::string &root, const std::string &key)
{
    const auto lines = readlines(root, "/proc/meminfo");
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
        if (!(words >> amount >> unit) || unit != "kB" || (words >> rest))
            return std::nullopt;
        const auto kib = unsignedvalue(amount);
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
    if (const auto boost = readfile(root, "/sys/devices/system/cpu/cpufreq/boost")) {
        const std::string value = trim(*boost);
        if (value == "0" || value == "1")
            return value == "1";
        return std::nullopt;
    }
    if (const auto noturbo = readfile(root, "/sys/devices/system/cpu/intel_pstate/no_turbo")) {
        const std::string value = trim(*noturbo);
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
    if (end != first.c_str() + first.size() || !std::isfinite(load) || load < 0)
        return std::nullopt;
    return load;
}

std::optional<int> readprocsrunning(const std::string &root)
{
    const auto fields = statfields(root, "procs_running");
    if (!fields || fields->size() != 1)
        return std::nullopt;
    return smallcount(unsignedvalue(fields->front()));
}

std::optional<std::uint64_t> readstealticks(const std::string &root, std::optional<int> cpu)
{
    // user nice system idle iowait irq softirq steal ...
    constexpr std::size_t STEAL_FIELD = 7;
    const auto fields = statfields(root, cpu ? "cpu" + std::to_string(*cpu) : "cpu");
    if (!fields || fields->size() <= STEAL_FIELD)
        return std::nullopt;
    return unsignedvalue((*fields)[STEAL_FIELD]);
}

std::vector<int> allowedcpus()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0)
        return {};
    std::vector<int> cpus;
    for (int cpu = 0; cpu < CPU_SETSIZE && cpu <= MAX_CPU; cpu++)
        if (CPU_ISSET(static_cast<std::size_t>(cpu), &set))
            cpus.push_back(cpu);
    return cpus;
}

}  // namespace speedgauge::report
