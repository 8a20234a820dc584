#include "report/cpulist.hpp"

#include <algorithm>
#include <cstddef>
#include <utility>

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

// ranges reads the items of a list, each as its first and last CPU; there
// are at most half as many as the text has characters.
std::optional<std::vector<std::pair<int, int>>> ranges(const std::string &text)
{
    std::string list = text;
    if (!list.empty() && list.back() == '\n')
        list.pop_back();
    std::vector<std::pair<int, int>> items;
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
        items.emplace_back(*first, last);
        if (pos == list.size())
            return items;
        if (list[pos] != ',')
            return std::nullopt;
        pos++;
    }
}

}  // namespace

std::optional<std::string> checkcpulist(const std::string &text, const CpuCheck &check)
{
    const auto items = ranges(text);
    if (!items)
        return std::nullopt;
    for (const auto &[first, last] : *items)
        for (int cpu = first; cpu <= last; cpu++)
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
