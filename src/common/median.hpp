#pragma once

// The one median of the programs: of an even count, the lower of the two
// middle values, so that a median of times is a time that was measured.

#include <algorithm>
#include <cstddef>
#include <vector>

namespace speedgauge {

// lowermedian is the median of values, which is not empty.
template <typename T> T lowermedian(std::vector<T> values)
{
    const auto middle = values.begin() + static_cast<std::ptrdiff_t>((values.size() - 1) / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

}  // namespace speedgauge
