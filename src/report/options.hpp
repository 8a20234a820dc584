// The values of speedgauge-report's options: each check gives why a value is
// wrong, as a sentence for the usage error, or "" when it is right.
#ifndef SPEEDGAUGE_REPORT_OPTIONS_HPP
#define SPEEDGAUGE_REPORT_OPTIONS_HPP

#include <string>
#include <vector>

namespace speedgauge::report {

constexpr const char *PROGRAM = "speedgauge-report";

constexpr int MAX_RUNS = 100;

// runsfault returns why value is no whole decimal number from 1 to MAX_RUNS,
// or "" after rewriting it without leading zeros: CLI11 reads integers with
// base prefixes, so "010" would otherwise count 8 runs.
std::string runsfault(std::string &value);

// copiesfault returns why value is no whole decimal number from 1 to
// allowedcpus, the CPUs this process may use, or "" after rewriting it
// without leading zeros.
std::string copiesfault(std::string &value, int allowedcpus);

// cpusfault returns why value is no CPU list (see cpulist.hpp) of distinct
// CPUs, each one of allowed, or "" after putting the CPUs into cpus in the
// order given. The message for a CPU that is not allowed lists the allowed
// ones.
std::string cpusfault(const std::string &value, const std::vector<int> &allowed,
                      std::vector<int> &cpus);

}  // namespace speedgauge::report

#endif
