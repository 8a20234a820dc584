// The raw form of a run's lines that are no report (reading.hpp): reading
// them back, and writing them.
#include <algorithm>

#include "fleet/lineparse.hpp"

namespace speedgauge::fleet {

namespace lineparse {

namespace {

// shown is the start of a line that is no report, cut on a character's
// boundary.
std::string shown(std::string_view text)
{
    if (text.size() <= MAX_SHOWN)
        return std::string(text);
    std::size_t cut = MAX_SHOWN;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xc0) == 0x80)
        cut--;
    return std::string(text.substr(0, cut)) + "...";
}

}  // namespace

// Of a task's line that is no report, only its start is read
// (MAX_TASK_READ), so that the fault is the same whether the line was read
// whole or, being long, only its start was kept.
Reading readtaskline(std::string_view rest)
{
    constexpr std::size_t MAX_TASK_READ = std::size_t{64} << 10;
    static_assert(MAX_TASK_READ + 1024 < MAX_KEPT_BYTES, "the start read is always kept");
    Reading r{std::nullopt, ""};
    const auto space = rest.find(' ');
    constexpr std::string_view ABSENT = " not calibrated: ";
    if (space != std::string_view::npos && rest.substr(space, ABSENT.size()) == ABSENT) {
        r.node = std::string(rest.substr(0, space));
        r.absent = true;
        r.fault = std::string(rest.substr(space + ABSENT.size()));
        return r;
    }
    constexpr std::string_view TASK = " task ";
    if (space == std::string_view::npos || rest.substr(space, TASK.size()) != TASK)
        return {std::nullopt, "a task's line with no node and task"};
    r.node = std::string(rest.substr(0, space));
    if (r.node == "-")
        r.node.clear();
    rest.remove_prefix(space + TASK.size());
    const auto digits = std::min(rest.find_first_not_of("0123456789"), rest.size());
    const std::string_view task = rest.substr(0, digits);
    rest.remove_prefix(digits);
    constexpr std::string_view NOLINE = " gave no line: ";
    if (!task.empty() && rest.substr(0, NOLINE.size()) == NOLINE) {
        r.noline = true;
        r.fault = "task " + std::string(task) + ": " + std::string(rest.substr(NOLINE.size()));
        return r;
    }
    if (task.empty() || rest.substr(0, 2) != ": ") {
        r.fault = "a task's line with no node and task";
        return r;
    }
    rest.remove_prefix(2);
    const std::string_view start = rest.substr(0, MAX_TASK_READ);
    std::string why = parse(start.begin(), start.end()).fault;
    // The parser's own words name a place in the line: the start is enough.
    if (why.empty() || why.rfind("not JSON", 0) == 0)
        why = why.empty() ? "a task's line" : "not JSON";
    r.fault = why + "; it began: " + shown(rest);
    return r;
}

}  // namespace lineparse

std::string tasklinetext(const std::string &node, int task, std::string_view text)
{
    return std::string(TASKLINE) + (node.empty() ? "-" : node) + " task " + std::to_string(task) +
           ": " + std::string(text);
}

std::string absenttext(const std::string &node, const std::string &state, const std::string &reason)
{
    return std::string(TASKLINE) + node + " not calibrated: " + state +
           (reason.empty() ? "" : " (" + reason + ")");
}

std::string nolinetext(const std::string &node, int task, std::string_view why)
{
    return std::string(TASKLINE) + (node.empty() ? "-" : node) + " task " + std::to_string(task) +
           " gave no line: " + std::string(why);
}

}  // namespace speedgauge::fleet
