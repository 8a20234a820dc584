// The raw form of a run's lines that are no report: writing them, and
// reading them back.
#include "fleet/lines/rawform.hpp"

#include <algorithm>
#include <climits>
#include <optional>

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
constexpr std::string_view PRINTED = " printed ";
constexpr std::string_view MORE = " more lines that are no report";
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

// more reads " printed N more lines that are no report"; none for any other
// text. A count that is no number, or past the largest, is named as a bad
// count of the line's node.
std::optional<Reading> more(RawLine raw, std::string_view rest)
{
    if (rest.substr(0, PRINTED.size()) != PRINTED || rest.size() < PRINTED.size() + MORE.size() ||
        rest.substr(rest.size() - MORE.size()) != MORE)
        return std::nullopt;
    const std::string_view digits =
        rest.substr(PRINTED.size(), rest.size() - PRINTED.size() - MORE.size());
    const auto count = wholedecimal(digits);
    if (!count) {
        Reading r{std::nullopt, "a count of lines left out that is no count: " + shown(digits)};
        r.raw = std::move(raw);
        return r;
    }
    raw.kind = RawLine::Kind::more;
    raw.more = *count;
    Reading r{std::nullopt, std::string(digits) + std::string(MORE)};
    r.raw = std::move(raw);
    return r;
}

// taskoutput reads TEXT, a task's line that is no report. Only its start is
// read (MAX_KEPT_TEXT), so that the fault is the same whether the line was
// read whole or, being long, only its start was kept.
Reading taskoutput(RawLine raw, std::string_view text)
{
    static_assert(MAX_KEPT_TEXT + 1024 < MAX_KEPT_BYTES, "the start read is always kept");
    const std::string_view start = text.substr(0, MAX_KEPT_TEXT);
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

std::string morelinestext(const std::string &node, int task, std::uint64_t more)
{
    return std::string(TASKLINE) + nodetext(node) +
           (task >= 0 ? " task " + std::to_string(task) : std::string()) + std::string(PRINTED) +
           std::to_string(more) + std::string(MORE);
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
    RawLine raw{RawLine::Kind::output, std::string(rest.substr(0, space)), -1, "", ""};
    if (raw.node == "-")
        raw.node.clear();
    if (space != std::string_view::npos)
        if (auto r = more(raw, rest.substr(space)))
            return std::move(*r);
    if (space == std::string_view::npos || rest.substr(space, TASK.size()) != TASK)
        return {std::nullopt, NO_TASK};
    rest.remove_prefix(space + TASK.size());
    const std::string_view task = rest.substr(0, leadingdigits(rest));
    rest.remove_prefix(task.size());
    raw.task = static_cast<int>(wholedecimal(task, INT_MAX).value_or(-1));
    if (!task.empty())
        if (auto r = more(raw, rest))
            return std::move(*r);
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
