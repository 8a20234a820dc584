#include "common/numbers.hpp"

#include <cstdio>

namespace speedgauge {

std::string fixed(double value, int decimals)
{
    char out[64];
    std::snprintf(out, sizeof out, "%.*f", decimals, value);
    return out;
}

}  // namespace speedgauge
