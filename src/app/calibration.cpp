#include "app/calibration.hpp"

#include <cerrno>
#include <cmath>
#include <cstring>

#include "board/position.hpp"

namespace speedgauge {

void replayopening(const char *opening)
{
    for (const char *p = opening; *p != '\0' && *p != static_cast<char>(-1); p++)
        if (*p >= '1' && *p <= '7')
            makemove(*p - '1');
}

double allowance(int msecs)
{
    return std::ceil(static_cast<double>(msecs) * ALLOWANCE_FACTOR);
}

bool writeallowance(std::FILE *out, double seconds, const char *program)
{
    errno = 0;
    if (std::fprintf(out, ALLOWANCE_FORMAT, seconds) >= 0 && std::fflush(out) == 0)
        return true;
    const int error = errno;
    std::fprintf(stderr, "%s: cannot write the result: %s\n", program,
                 error != 0 ? std::strerror(error) : "output error");
    return false;
}

}  // namespace speedgauge
