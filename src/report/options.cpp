/*
 * Validates option values given as text and returns the sentence for the usage error, or an empty
 * string. The two counts share wholefault, which rewrites the caller's string in place on success,
 * while the CPU list is checked one CPU at a time through a callback. A value that fails leaves
 * the caller's variables as they were.
 */
#include "report/options.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "common/numbers.hpp"
#include "report/cpulist.hpp"

namespace speedgauge::report {

namespace {

// wholefault checks value for a whole decimal number from 1 to max.
std::string wholefault(std::string &value, int max, const std::string &fault)
{
    // The upper bound is left to wholedecimal; zero passes it and is refused separately. An
    // accepted "007" is rewritten as "7".
    const auto number = wholedecimal(value, static_cast<std::uint64_t>(max));
    if (!number || *number == 0)
        return fault;
    value = std::to_string(*number);
    return "";
}

}  // namespace

std::string runsfault(std::string &value)
{
    return wholefault(value, MAX_RUNS,
                      "'" + value + "' is not a whole number from 1 to " +
                          std::to_string(MAX_RUNS));
}

std::string copiesfault(std::string &value, int allowedcpus)
{
    // This must come first: wholefault casts its maximum to unsigned, where a negative count would
    // become a huge limit.
    if (allowedcpus < 1)
        return "the CPUs this process may use cannot be read";
    const std::string range =
        allowedcpus == 1 ? "1" : "a whole number from 1 to " + std::to_string(allowedcpus);
    return wholefault(value, allowedcpus,
                      "'" + value + "' is not " + range +
                          ", the number of CPUs this process may use");
}

std::string cpusfault(const std::string &value, const std::vector<int> &allowed,
                      std::vector<int> &cpus)
{
    // Each CPU is checked as the list is expanded: a list that repeats a
    // range stops at its first repeat, whatever its length.
    std::vector<bool> named(MAX_CPU + 1, false);
    std::vector<int> listed;
    // No result means the text is not a list, an empty string means every CPU passed, and other
    // text is the callback's complaint. For "0-3,2" the second 2 is the one refused.
    const auto fault = checkcpulist(value, [&](int cpu) -> std::string {
        if (named[static_cast<std::size_t>(cpu)])
            return "CPU " + std::to_string(cpu) + " is named twice";
        named[static_cast<std::size_t>(cpu)] = true;
        if (std::find(allowed.begin(), allowed.end(), cpu) == allowed.end())
            return "CPU " + std::to_string(cpu) + " is not one this process may use; it may use " +
                   (allowed.empty() ? std::string("none that it can tell")
                                    : formatcpulist(allowed));
        listed.push_back(cpu);
        return "";
    });
    if (!fault)
        return "'" + value + "' is not a CPU list such as 3 or 0-3,8 (CPUs 0 to " +
               std::to_string(MAX_CPU) + ")";
    // The CPUs gather in listed first, so a fault partway through never leaves cpus half filled.
    if (fault->empty())
        cpus = listed;
    return *fault;
}

}  // namespace speedgauge::report
