// The calibration run: the benchmark opening, the allowance that the measured
// time earns, and the line that tells it.
#ifndef SPEEDGAUGE_APP_CALIBRATION_HPP
#define SPEEDGAUGE_APP_CALIBRATION_HPP

#include <cstdio>
#include <string>

namespace speedgauge {

// BENCHMARK_OPENING is the position every machine solves: eight stones in
// columns 1 and 3, the first player to move.
constexpr const char *BENCHMARK_OPENING = "13333111";

// ALLOWANCE_FACTOR: seconds of allowance per millisecond of solve time.
constexpr double ALLOWANCE_FACTOR = 0.04;

constexpr const char *ALLOWANCE_FORMAT = "You can run your solver for %.0f seconds\n";

// allowance is msecs * ALLOWANCE_FACTOR rounded up: msecs / 25, taken up to
// the next whole number.
double allowance(int msecs);

// allowanceline is the line that tells the allowance.
std::string allowanceline(double seconds);

// writeresult writes text to out and flushes it, so that a full disk or a
// closed pipe is noticed; from its first call on, SIGPIPE is ignored. When the text cannot be
// written it says why on standard error, prefixed with the program's name, and returns false.
bool writeresult(std::FILE *out, const std::string &text, const char *program);

}  // namespace speedgauge

#endif
