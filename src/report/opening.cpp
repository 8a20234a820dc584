/*
 * Checks and sets up openings by replaying them on the engine's global board, so both functions
 * overwrite whatever position was there. openingfault rejects bad characters and excess length
 * before it replays anything, then reads the board to explain where the replay stopped. setopening
 * does no checking of its own and counts on a valid opening.
 */
#include "report/opening.hpp"

#include <cctype>
#include <cstddef>
#include <cstdio>

#include "app/calibration.hpp"
#include "board/position.hpp"

namespace speedgauge::report {

namespace {

// charactername names a character of the opening so that a control or non-ASCII
// byte still shows in the message.
std::string charactername(char ch)
{
    const auto byte = static_cast<unsigned char>(ch);
    if (std::isprint(byte))
        return std::string("character '") + ch + "'";
    char hex[8];
    std::snprintf(hex, sizeof hex, "0x%02x", static_cast<unsigned>(byte));
    return std::string("byte ") + hex;
}

}  // namespace

std::string openingfault(const std::string &opening)
{
    for (std::size_t i = 0; i < opening.size(); i++)
        if (opening[i] < '1' || opening[i] > '7')
            return charactername(opening[i]) + " at position " + std::to_string(i + 1) +
                   " is not a column: the columns are the digits 1 to 7";
    if (opening.size() > BOARD_CELLS)
        return std::to_string(opening.size()) + " moves, more than the " +
               std::to_string(BOARD_CELLS) + " cells of the board";
    reset();
    const auto played = static_cast<std::size_t>(replay(opening.c_str()));
    if (played == opening.size())
        return "";
    // The index picks the side that moved last: after 7 moves it is (7 & 1) ^ 1 = 0, the side that
    // made moves 1, 3, 5 and 7.
    if (haswon(color[(nplies & 1) ^ 1]))
        return "move " + std::to_string(played + 1) + " comes after the game was over: move " +
               std::to_string(played) + " made four in a row";
    return "move " + std::to_string(played + 1) + " goes into column " + opening[played] +
           ", which is full";
}

bool setopening(const std::string &opening)
{
    reset();
    replay(BENCHMARK_OPENING);
    // Copied because the next reset and replay overwrite color.
    const Bitboard benchmark[2] = {color[0], color[1]};
    reset();
    replay(opening.c_str());
    // Comparing stones rather than strings lets another move order match. On a mismatch the
    // opening's own position stays on the board.
    if (color[0] != benchmark[0] || color[1] != benchmark[1])
        return false;
    reset();
    replay(BENCHMARK_OPENING);
    return true;
}

}  // namespace speedgauge::report
