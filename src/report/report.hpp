// The report on repeated solves of one opening with the calibration engine:
// checking the opening, settling and timing it, the statistics of the runs,
// and the text and JSON forms of the result.
#ifndef SPEEDGAUGE_REPORT_REPORT_HPP
#define SPEEDGAUGE_REPORT_REPORT_HPP

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace speedgauge::report {

constexpr const char *PROGRAM = "speedgauge-report";

// STANDARD_STORES is the table stores of the benchmark solve in a build that
// measures the standard work.
constexpr std::uint64_t STANDARD_STORES = 72936946;

constexpr int MAX_RUNS = 100;

enum class Value { loss, draw, win };

// Settled tells how the value was found: by the search, or at once because
// the last move made four in a row, the side to move completes four with its
// next stone, or no cell is left.
enum class Settled { searched, lastmovefour, nextstonewins, boardfull };

// openingfault returns why opening, a string of column digits 1 to 7, is no
// game that can be played from the empty board, or "" when it is one. A
// four in a row made by the last move is a finished game, not a fault. It
// plays the opening on the engine's board to find out.
std::string openingfault(const std::string &opening);

// runsfault returns why value is no whole decimal number from 1 to MAX_RUNS,
// or "" after rewriting it without leading zeros: CLI11 reads integers with
// base prefixes, so "010" would otherwise count 8 runs.
std::string runsfault(std::string &value);

// setopening sets up the position of a valid opening on the engine's board
// and tells whether it is the benchmark position, reached by the benchmark's
// own move order or by another. The benchmark position is set up by the
// calibration replay, as speedgauge does it.
bool setopening(const std::string &opening);

// settlement tells how the position on the engine's board will be settled.
Settled settlement();

struct Run {
    Value value;
    Settled settled;
    int msecs;
    std::uint64_t stores;
};

// measure solves a valid opening from an empty table and returns what the
// engine found.
Run measure(const std::string &opening);

struct Summary {
    int min;
    int median;
    int max;
    double spreadpercent;  // (max - min) / median
};

// summarize takes one time or more. The median of an even count is the lower
// of the two middle times, so that it is a time that was measured and stays
// whole milliseconds for the allowance.
Summary summarize(std::vector<int> msecs);

struct Report {
    std::string opening;
    bool benchmark;
    std::vector<Run> runs;  // one or more, in the order they ran
};

// standardwork is empty for an opening other than the benchmark, else
// whether every run made STANDARD_STORES stores.
std::optional<bool> standardwork(const Report &report);

struct Verdict {
    int status;
    std::string message;  // for standard error, "" when all is well
};

// verdict is 3 when the benchmark did not do the standard work, 1 when the
// runs of another opening did not all do the same work, else 0.
Verdict verdict(const Report &report);

// formattext gives one fact a line and ends with the allowance line for the
// median time.
std::string formattext(const Report &report);

// formatjson gives one JSON object on one line.
std::string formatjson(const Report &report);

}  // namespace speedgauge::report

#endif
