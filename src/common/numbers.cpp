#include "common/numbers.hpp"

#include <cstdio>

namespace speedgauge {

std::string fixed(double value, int decimals)
{
    char out[64];
    std::snprintf(out, sizeof out, "%.*f", decimals, value);
    return out;
}

std::string counted(std::int64_t n, const char *one, const char *many)
{
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace speedgauge
