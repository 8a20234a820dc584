// The history table as one flat list, both sides, for tests to copy and compare.
#ifndef SPEEDGAUGE_TESTS_COUNTS_HPP
#define SPEEDGAUGE_TESTS_COUNTS_HPP

#include <vector>

#include "search/history.hpp"

namespace speedgauge::testing {

inline std::vector<int> allcounts()
{
    const int *first = &history[0][0];
    return std::vector<int>(first, first + sizeof history / sizeof history[0][0]);
}

}  // namespace speedgauge::testing

#endif
