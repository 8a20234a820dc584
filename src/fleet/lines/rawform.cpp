// The raw form of a run's lines that are no report: writing them, and
// reading them back.
#include "fleet/lines/rawform.hpp"

#include <algorithm>
#include <climits>

#include "common/numbers.hpp"
#include "fleet/lines/parser.hpp"

namespace speedgauge::fleet {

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

std::string nodetext(const std::string &node)
{
    return node.empty() ? "-" : node;
}

constexpr std::string_view ABSENT = " not calibrated: ";
constexpr std::string_view TASK = " task ";
constexpr std::string_view NOLINE = " gave no line: ";
const char *const NO_TASK = "a task's line with no node and task";

// absent reads "STATE (REASON)" or "STATE": a state has no space.
Reading absent(std::string node, std::string_view said)
{
    Reading r{std::nullopt, std::string(said)};
    RawLine raw{RawLine::Kind::absent, std::move(node), -1, "", ""};
    const std::size_t space = std::min(said.find(' '), said.size());
    raw.state = std::string(said.substr(0, space));
    std::string_view reason = said.substr(std::min(space + 2, said.size()));
    if (!reason.empty() && reason.back() == ')')
        reason.remove_suffix(1);
    raw.reason = std::string(reason);
    r.raw = std::move(raw);
    return r;
}

// taskoutput reads TEXT, a task's line that is no report. Only its start is
// read (MAX_TASK_READ), so that the fault is the same whether the line was
// read whole or, being long, only its start was kept.
Reading taskoutput(RawLine raw, std::string_view text)
{
    constexpr std::size_t MAX_TASK_READ = std::size_t{64} << 10;
    static_assert(MAX_TASK_READ + 1024 < MAX_KEPT_BYTES, "the start read is always kept");
    const std::string_view start = text.substr(0, MAX_TASK_READ);
    std::string why = parser::parse(start.begin(), start.end()).fault;
    // The parser's own words name a place in the line: the start is enough.
    if (why.empty() || why.rfind("not JSON", 0) == 0)
        why = why.empty() ? "a task's line" : "not JSON";
    Reading r{std::nullopt, why + "; it began: " + shown(text)};
    r.raw = std::move(raw);
    return r;
}

}  // namespace

std::string tasklinetext(const std::string &node, int task, std::string_view text)
{
    return std::string(TASKLINE) + nodetext(node) + " task " + std::to_string(task) + ": " +
           std::string(text);
}

std::string nolinetext(const std::string &node, int task, std::string_view why)
{
    return std::string(TASKLINE) + nodetext(node) + " task " + std::to_string(task) +
           " gave no line: " + std::string(why);
}

std::string absenttext(const std::string &node, const std::string &state, const std::string &reason)
{
    return std::string(TASKLINE) + node + " not calibrated: " + state +
           (reason.empty() ? "" : " (" + reason + ")");
}

Reading parserawline(std::string_view rest)
{
    const auto space = rest.find(' ');
    if (space != std::string_view::npos && rest.substr(space, ABSENT.size()) == ABSENT)
        return absent(std::string(rest.substr(0, space)), rest.substr(space + ABSENT.size()));
    if (space == std::string_view::npos || rest.substr(space, TASK.size()) != TASK)
        return {std::nullopt, NO_TASK};
    RawLine raw{RawLine::Kind::output, std::string(rest.substr(0, space)), -1, "", ""};
    if (raw.node == "-")
        raw.node.clear();
    rest.remove_prefix(space + TASK.size());
    const std::string_view task = rest.substr(0, leadingdigits(rest));
    rest.remove_prefix(task.size());
    raw.task = static_cast<int>(wholedecimal(task, INT_MAX).value_or(-1));
    if (!task.empty() && rest.substr(0, NOLINE.size()) == NOLINE) {
        Reading r{std::nullopt,
                  "task " + std::string(task) + ": " + std::string(rest.substr(NOLINE.size()))};
        raw.kind = RawLine::Kind::noline;
        r.raw = std::move(raw);
        return r;
    }
    if (task.empty() || rest.substr(0, 2) != ": ") {
        Reading r{std::nullopt, NO_TASK};
        r.raw = std::move(raw);
        return r;
    }
    return taskoutput(std::move(raw), rest.substr(2));
}

}  // namespace speedgauge::fleet
