// CPU lists as the kernel writes them in /sys and as taskset takes them:
// numbers and ranges separated by commas, such as "0-3,8,10-11".
#ifndef SPEEDGAUGE_REPORT_CPULIST_HPP
#define SPEEDGAUGE_REPORT_CPULIST_HPP

#include <optional>
#include <string>
#include <vector>

namespace speedgauge::report {

// MAX_CPU is the highest CPU number a list may name: the last one a cpu_set_t
// of the C library holds, so that every listed CPU can be pinned to.
constexpr int MAX_CPU = 1023;

// parsecpulist reads a list in the order written; a range counts up from its
// first number. It gives nothing for an empty list, an empty item, a
// descending range, a number above MAX_CPU or any other character. A
// trailing newline, as /sys files end, is allowed.
std::optional<std::vector<int>> parsecpulist(const std::string &text);

// formatcpulist writes CPUs, sorted and without repeats, in the same form
// with every run of consecutive CPUs as a range, as the kernel writes them:
// {0, 1, 2, 3, 8} gives "0-3,8".
std::string formatcpulist(std::vector<int> cpus);

}  // namespace speedgauge::report

#endif
