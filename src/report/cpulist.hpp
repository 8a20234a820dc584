// CPU lists as the kernel writes them in /sys and as taskset takes them:
// numbers and ranges separated by commas, such as "0-3,8,10-11".
#ifndef SPEEDGAUGE_REPORT_CPULIST_HPP
#define SPEEDGAUGE_REPORT_CPULIST_HPP

#include <sched.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace speedgauge::report {

// MAX_CPU is the highest CPU number a list may name: the last one of the
// largest kernels that Linux builds (8192 CPUs); a set of the C library's
// fixed size holds only 1024.
constexpr int MAX_CPU = 8191;

// CpuSet is a CPU set of the C library for count CPUs, as CPU_ALLOC makes
// it; CPU_ZERO'd.
class CpuSet {
  public:
    explicit CpuSet(int count);  // throws std::bad_alloc when it cannot be had
    ~CpuSet();
    CpuSet(const CpuSet &) = delete;
    CpuSet &operator=(const CpuSet &) = delete;
    cpu_set_t *get() const { return set_; }
    std::size_t bytes() const { return bytes_; }

  private:
    cpu_set_t *set_;
    std::size_t bytes_;
};

// CpuCheck is handed each CPU of a list as the list is expanded; it returns ""
// to go on, or a fault that ends the reading.
using CpuCheck = std::function<std::string(int)>;

// checkcpulist reads a list and hands each CPU to check in the order written,
// a range counting up from its first number. It gives nothing for an empty
// list, an empty item, a descending range, a number above MAX_CPU or any other
// character (the whole text is read before the first CPU is handed over);
// else the first fault of check, or "". A trailing newline, as /sys files
// end, is allowed. Nothing is expanded beyond the CPU being checked, so a
// check that refuses a repeat bounds the work by MAX_CPU + 1 CPUs however
// long the text.
std::optional<std::string> checkcpulist(const std::string &text, const CpuCheck &check);

// parsecpulist is the CPUs of a list in the order written, or nothing for
// text that is no list or names a CPU twice.
std::optional<std::vector<int>> parsecpulist(const std::string &text);

// formatcpulist writes CPUs, sorted and without repeats, in the same form
// with every run of consecutive CPUs as a range, as the kernel writes them:
// {0, 1, 2, 3, 8} gives "0-3,8".
std::string formatcpulist(std::vector<int> cpus);

}  // namespace speedgauge::report

#endif
