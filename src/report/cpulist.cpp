#include "report/cpulist.hpp"

#include <algorithm>
#include <cstddef>

namespace speedgauge::report {

namespace {

// number reads the decimal at text[pos] up to MAX_CPU and moves pos past it.
std::optional<int> number(const std::string &text, std::size_t &pos)
{
    const std::size_t start = pos;
    int value = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
        value = value * 10 + (text[pos] - '0');
        if (value > MAX_CPU)
            return std::nullopt;
        pos++;
    }
    if (pos == start)
        return std::nullopt;
    return value;
}

}  // namespace

std::optional<std::vector<int>> parsecpulist(const std::string &text)
{
    std::string list = text;
    if (!list.empty() && list.back() == '\n')
        list.pop_back();
    std::vector<int> cpus;
    std::size_t pos = 0;
    while (true) {
        const auto first = number(list, pos);
        if (!first)
            return std::nullopt;
        int last = *first;
        if (pos < list.size() && list[pos] == '-') {
            pos++;
            const auto end = number(list, pos);
            if (!end || *end < *first)
                return std::nullopt;
            last = *end;
        }
        for (int cpu = *first; cpu <= last; cpu++)
            cpus.push_back(cpu);
        if (pos == list.size())
            return cpus;
        if (list[pos] != ',')
            return std::nullopt;
        pos++;
    }
}

std::string formatcpulist(std::vector<int> cpus)
{
    std::sort(cpus.begin(), cpus.end());
    cpus.erase(std::unique(cpus.begin(), cpus.end()), cpus.end());
    std::string text;
    for (std::size_t i = 0; i < cpus.size();) {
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
