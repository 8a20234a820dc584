#pragma once

// Range lists, as the kernel writes CPU lists in /sys, taskset takes them and
// Slurm writes task lists: numbers and ranges separated by commas, such as
// "0-3,8,10-11".

#include <optional>
#include <string_view>
#include <vector>

namespace speedgauge {

struct Range {
    int first;
    int last;  // first for a single number
};

// readranges reads the items of list in the order written, without expanding
// them: none for an empty list or item, a descending range, a number above
// max or any other character.
std::optional<std::vector<Range>> readranges(std::string_view list, int max);

}  // namespace speedgauge
