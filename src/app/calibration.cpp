#include "app/calibration.hpp"

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstring>

namespace speedgauge {

double allowance(int msecs)
{
    // The product must be rounded to a double before ceil. On 32-bit x86 the
    // x87 unit would keep it in extended precision, where 25 * 0.04 exceeds 1
    // and every multiple of 25 ms would earn a second too many.
    const volatile double seconds = static_cast<double>(msecs) * ALLOWANCE_FACTOR;
    return std::ceil(seconds);
}

std::string allowanceline(double seconds)
{
    char line[64];
    std::snprintf(line, sizeof line, ALLOWANCE_FORMAT, seconds);
    return line;
}

bool writeresult(std::FILE *out, const std::string &text, const char *program)
{
    // A reader that has gone would otherwise end the process by SIGPIPE, with
    // no word of why; ignored, the write fails with EPIPE and is reported.
    std::signal(SIGPIPE, SIG_IGN);
    errno = 0;
    if (std::fwrite(text.data(), 1, text.size(), out) == text.size() && std::fflush(out) == 0)
        return true;
    const int error = errno;
    std::fprintf(stderr, "%s: cannot write the result: %s\n", program,
                 error != 0 ? std::strerror(error) : "output error");
    return false;
}

}  // namespace speedgauge
