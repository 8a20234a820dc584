#pragma once

// The one median of the programs: of an even count, the lower of the two
// middle values, so that a median of times is a time that was measured; and
// the one robust spread beside it.

#include <algorithm>
#include <cmath>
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

// MAD_TO_SD: 1.4826 times the median absolute deviation of normally
// distributed values estimates their standard deviation.
constexpr double MAD_TO_SD = 1.4826;

// robustspread is MAD_TO_SD times the median of the deviations' sizes, the
// deviations being each value less the median of its group: the median
// absolute deviation, scaled to read as a standard deviation. No value, not
// even several of them, far out can widen it much, as long as fewer than half
// are. deviations is not empty.
inline double robustspread(std::vector<double> deviations)
{
    for (double &d : deviations)
        d = std::fabs(d);
    return MAD_TO_SD * lowermedian(std::move(deviations));
}

}  // namespace speedgauge
