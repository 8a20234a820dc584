/*
 * Turns CPU list text into numbers and back, and holds the variable-sized set that an affinity
 * call fills. Parsing is built on checking: parsecpulist gives checkcpulist a callback that
 * collects the CPUs and refuses a repeat, so both accept the same lists. Formatting works on its
 * own copy of the numbers, which it may reorder.
 */
#include "report/cpulist.hpp"

#include <algorithm>
#include <cstddef>
#include <new>
#include <string_view>

#include "common/ranges.hpp"

namespace speedgauge::report {

CpuSet::CpuSet(int count)
    : set_(CPU_ALLOC(static_cast<std::size_t>(count))),
      bytes_(CPU_ALLOC_SIZE(static_cast<std::size_t>(count)))
{
    if (set_ == nullptr)
        throw std::bad_alloc();
    CPU_ZERO_S(bytes_, set_);
}

CpuSet::~CpuSet()
{
    CPU_FREE(set_);
}

std::optional<std::string> checkcpulist(const std::string &text, const CpuCheck &check)
{
    std::string_view list = text;
    if (!list.empty() && list.back() == '\n')
        list.remove_suffix(1);
    const auto items = readranges(list, MAX_CPU);
    if (!items)
        return std::nullopt;
    for (const Range &range : *items)
        for (int cpu = range.first; cpu <= range.last; cpu++)
            if (std::string fault = check(cpu); !fault.empty())
                return fault;
    return "";
}

std::optional<std::vector<int>> parsecpulist(const std::string &text)
{
    std::vector<bool> named(MAX_CPU + 1, false);
    std::vector<int> cpus;
    const auto fault = checkcpulist(text, [&](int cpu) -> std::string {
        if (named[static_cast<std::size_t>(cpu)])
            return "named twice";
        named[static_cast<std::size_t>(cpu)] = true;
        cpus.push_back(cpu);
        return "";
    });
    // Two failures meet here: no value means the text is no list, a non-empty string means a CPU
    // came twice. cpus may be half filled by then, so it is dropped.
    if (!fault || !fault->empty())
        return std::nullopt;
    return cpus;
}

std::string formatcpulist(std::vector<int> cpus)
{
    std::sort(cpus.begin(), cpus.end());
    cpus.erase(std::unique(cpus.begin(), cpus.end()), cpus.end());
    std::string text;
    for (std::size_t i = 0; i < cpus.size();) {
        // i starts a run and j ends it: {9, 4, 5, 4} is first reduced to 4, 5, 9; then i = 0 and j
        // = 1 give "4-5", and i = j = 2 gives ",9".
        std::size_t j = i;
        while (j + 1 < cpus.size() && cpus[j + 1] == cpus[j] + 1)
            j++;
        if (!text.empty())
            text += ',';
        text += std::to_string(cpus[i]);
        if (j > i)
            text += '-' + std::to_string(cpus[j]);
        i = j + 1;
    }
    return text;
}

}  // namespace speedgauge::report
