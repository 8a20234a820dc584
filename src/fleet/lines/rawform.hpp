// The raw file of a run keeps each report line as the task printed it, and
// every other line of a task, each task that printed nothing, and each node
// that was not run, in a form of its own that ties it to the node:
//   #speedgauge-fleet node NODE task T: TEXT              (TEXT exactly as printed)
//   #speedgauge-fleet node NODE task T gave no line: WHY  (how the task ended)
//   #speedgauge-fleet node NODE not calibrated: STATE (REASON)
// NODE is "-" when unknown. parseline reads the first as no report of NODE,
// its fault naming why and showing the first MAX_SHOWN bytes of TEXT, the
// second as a task of NODE that gave no line, its fault "task T: WHY", and
// the third as a node not run, its fault "STATE (REASON)" or "STATE"; each
// with the RawLine of what it says.
#ifndef SPEEDGAUGE_FLEET_LINES_RAWFORM_HPP
#define SPEEDGAUGE_FLEET_LINES_RAWFORM_HPP

#include <cstddef>
#include <string>
#include <string_view>

#include "fleet/lines/record.hpp"

namespace speedgauge::fleet {

constexpr std::string_view TASKLINE = "#speedgauge-fleet node ";
constexpr std::size_t MAX_SHOWN = 200;

std::string tasklinetext(const std::string &node, int task, std::string_view text);
std::string nolinetext(const std::string &node, int task, std::string_view why);
std::string absenttext(const std::string &node, const std::string &state,
                       const std::string &reason);

// israwline tells whether a line is in the raw form.
inline bool israwline(std::string_view line)
{
    return line.substr(0, TASKLINE.size()) == TASKLINE;
}

// parserawline reads a line of the raw form, after TASKLINE.
Reading parserawline(std::string_view rest);

}  // namespace speedgauge::fleet

#endif
