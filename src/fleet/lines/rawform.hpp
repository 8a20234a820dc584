// The raw file of a run keeps each report line as the task printed it, the
// first MAX_LISTED other lines of each task and how many more it printed,
// each task that printed nothing, and each node that was not run, in a form
// of its own that ties it to the node:
//   #speedgauge-fleet node NODE task T: TEXT              (TEXT as printed, up to MAX_KEPT_TEXT)
//   #speedgauge-fleet node NODE task T printed N more lines that are no report
//   #speedgauge-fleet node NODE task T gave no line: WHY  (how the task ended)
//   #speedgauge-fleet node NODE not calibrated: STATE (REASON)
// NODE is "-" when unknown; the second form goes without "task T" for the
// lines srun printed with no task's label. parseline reads the first as no
// report of NODE, its fault naming why and showing the first MAX_SHOWN bytes
// of TEXT, the second as N lines of NODE that are no report, the third as a
// task of NODE that gave no line, its fault "task T: WHY", and the fourth as
// a node not run, its fault "STATE (REASON)" or "STATE"; each with the
// RawLine of what it says.
#ifndef SPEEDGAUGE_FLEET_LINES_RAWFORM_HPP
#define SPEEDGAUGE_FLEET_LINES_RAWFORM_HPP

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fleet/lines/record.hpp"

namespace speedgauge::fleet {

constexpr std::string_view TASKLINE = "#speedgauge-fleet node ";
constexpr std::size_t MAX_SHOWN = 200;
// MAX_LISTED is how many lines that are no report a task keeps in the raw
// file, and a node in the summary; the others are counted.
constexpr std::size_t MAX_LISTED = 3;
// MAX_KEPT_TEXT is how much of a line that is no report the raw file keeps:
// all that its reading looks at.
constexpr std::size_t MAX_KEPT_TEXT = std::size_t{64} << 10;

std::string tasklinetext(const std::string &node, int task, std::string_view text);
// morelinestext is the count of a task's lines left out; task -1 for those
// with no task.
std::string morelinestext(const std::string &node, int task, std::uint64_t more);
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
