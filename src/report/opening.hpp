// The opening a report solves: checking a move string and setting it up on
// the engine's board.
#ifndef SPEEDGAUGE_REPORT_OPENING_HPP
#define SPEEDGAUGE_REPORT_OPENING_HPP

#include <string>

namespace speedgauge::report {

// openingfault returns why opening, a string of column digits 1 to 7, is no
// game that can be played from the empty board, or "" when it is one. A
// four in a row made by the last move is a finished game, not a fault. It
// plays the opening on the engine's board to find out.
std::string openingfault(const std::string &opening);

// setopening sets up the position of a valid opening on the engine's board
// and tells whether it is the benchmark position, reached by the benchmark's
// own move order or by another. The benchmark position is set up by the
// calibration replay, as speedgauge does it.
bool setopening(const std::string &opening);

}  // namespace speedgauge::report

#endif
