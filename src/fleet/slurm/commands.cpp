/*
 * Runs Slurm's query and cancel tools as child processes and turns their exit status and text into
 * values that the engine decides on. Both squeue questions go through one shared reader, which
 * sorts the outcome into interrupted, unreachable, gone or a state; the predicates then judge that
 * result. Much of this is matching of exact words, so the output formats asked for and the code
 * that reads them have to change together. Nothing is kept between calls.
 */
#include "fleet/slurm/commands.hpp"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <iterator>
#include <set>

#include "common/lines.hpp"

namespace speedgauge::fleet::slurm {

namespace {

// SINFO_BOUND is longer: sinfo lists every node of a cluster.
constexpr auto SINFO_BOUND = std::chrono::seconds(30);

// nodestate reads sinfo's "NODE|STATE|REASON".
std::optional<NodeState> nodestate(std::string_view text)
{
    const auto bar = text.find('|');
    // Only the first two bars split the line, so a reason may hold bars itself:
    // "n1|down*|disk|fan" has bars at 2 and 8, which gives the state "down*" (8 - 2 - 1 = 5
    // characters) and the reason "disk|fan".
    const auto bar2 = text.find('|', bar == std::string_view::npos ? 0 : bar + 1);
    if (bar == std::string_view::npos || bar2 == std::string_view::npos)
        return std::nullopt;
    NodeState node{std::string(text.substr(0, bar)),
                   std::string(text.substr(bar + 1, bar2 - bar - 1)),
                   std::string(trimmed(text.substr(bar2 + 1)))};
    // sinfo prints "none" for a node without a reason, while NodeState promises "" for that.
    if (node.reason == "none")
        node.reason.clear();
    return node;
}

}  // namespace

bool usable(const NodeState &node)
{
    // The match is exact, so a state with a suffix, such as "idle*" for a node that does not
    // respond, does not count as usable.
    for (std::string_view state : {"idle", "mixed", "allocated", "completing"})
        if (node.state == state)
            return true;
    return false;
}

std::optional<std::vector<NodeState>> sinfonodes(const std::optional<std::string> &partition,
                                                 const std::optional<std::string> &nodelist,
                                                 std::string &fault)
{
    std::vector<std::string> argv{"sinfo", "--noheader", "--Node", "--format=%N|%T|%E"};
    if (partition)
        argv.push_back("--partition=" + *partition);
    if (nodelist)
        argv.push_back("--nodes=" + *nodelist);
    const process::Captured c = process::capture(argv, SINFO_BOUND);
    if (c.status != 0) {
        // The status stands in when the command left no words of its own, so fault is never empty
        // after a failure.
        fault =
            c.error.empty() ? "sinfo failed (status " + std::to_string(c.status) + ")" : c.error;
        return std::nullopt;
    }
    std::vector<NodeState> nodes;
    std::set<std::string> seen;
    // With --Node, a node in several partitions has a line for each; the first one is kept, in
    // sinfo's order. The set takes its own copy of the name before the node is moved away.
    alllines(c.out, [&](std::string_view text) {
        if (auto node = nodestate(text); node && seen.insert(node->node).second)
            nodes.push_back(std::move(*node));
    });
    return nodes;
}

namespace {

// answer reads squeue's "STATE|REASON" of a job or step, or why there is none.
JobState answer(const process::Captured &c, bool step)
{
    JobState s;
    // How the command ended is looked at before its status and output, since a question cut short
    // or overrun tells nothing about the job.
    if (c.how == process::Captured::How::interrupted) {
        s.interrupted = true;
        return s;
    }
    if (c.how == process::Captured::How::overran) {
        s.unreachable = "squeue had no answer in time";
        return s;
    }
    if (c.status != 0) {
        // An error that matches neither test leaves every field at its default: the state is
        // unknown, not gone.
        if (unreachable(c.error))
            s.unreachable = c.error;
        // squeue names a job it no longer knows an invalid one.
        s.gone = c.error.find("Invalid job id") != std::string::npos;
        return s;
    }
    const std::string text(trimmed(c.out));
    // A step that has ended is simply not listed.
    if (text.empty()) {
        s.gone = true;
        return s;
    }
    // The step query prints only the step's id (%i), so the text must not be taken for a state.
    if (step) {
        s.state = "RUNNING";  // squeue lists a step while it runs
        return s;
    }
    const auto bar = text.find('|');
    s.state = text.substr(0, bar);
    if (bar != std::string::npos)
        s.reason = text.substr(bar + 1);
    return s;
}

}  // namespace

bool unreachable(std::string_view error)
{
    // "had no answer in time" is what the fleet says of a command it bounded.
    return error.find("had no answer in time") != std::string_view::npos ||
           error.find("Unable to contact slurm controller") != std::string_view::npos ||
           error.find("Socket timed out") != std::string_view::npos ||
           error.find("Zero Bytes were transmitted or received") != std::string_view::npos;
}

JobState jobstate(const std::string &job, const process::Also &also,
                  std::chrono::steady_clock::duration bound)
{
    // The bound can shorten the wait but not lengthen it: 3 s stays 3 s, 25 s becomes 10 s.
    return answer(
        process::capture({"squeue", "--noheader", "--jobs=" + job, "--format=%T|%r"},
                         std::min<std::chrono::steady_clock::duration>(bound, QUERY_BOUND), also),
        false);
}

JobState stepstate(const std::string &step, const process::Also &also,
                   std::chrono::steady_clock::duration bound)
{
    return answer(
        process::capture({"squeue", "--noheader", "--steps=" + step, "--format=%i"},
                         std::min<std::chrono::steady_clock::duration>(bound, QUERY_BOUND), also),
        true);
}

bool nolongerholds(const JobState &state)
{
    if (state.gone)
        return true;
    // A state outside this list counts as ended or ending, COMPLETING included. An empty state
    // returns false below, so a job that could not be asked about is still taken to hold its
    // nodes.
    for (std::string_view holding : {"PENDING", "RUNNING", "SUSPENDED", "CONFIGURING", "REQUEUED",
                                     "REQUEUE_HOLD", "RESIZING", "STOPPED", "SIGNALING"})
        if (state.state == holding)
            return false;
    return !state.state.empty();
}

bool neverreason(std::string_view reason)
{
    const std::string_view NEVER[] = {
        "PartitionNodeLimit", "PartitionTimeLimit", "PartitionConfig",
        "BadConstraints",     "InvalidAccount",     "InvalidQOS",
        "AccountNotAllowed",  "QOSNotAllowed",      "DependencyNeverSatisfied"};
    if (std::find(std::begin(NEVER), std::end(NEVER), reason) != std::end(NEVER))
        return true;
    // The per-job limits of a QOS or an account: QOSMaxNodePerJobLimit,
    // AssocMaxWallDurationPerJobLimit...
    return reason.find("PerJob") != std::string_view::npos;
}

std::string scancel(const std::string &target, const process::Also &also,
                    std::chrono::steady_clock::duration bound)
{
    const process::Captured c =
        process::capture({"scancel", target},
                         std::min<std::chrono::steady_clock::duration>(bound, QUERY_BOUND), also);
    if (c.how == process::Captured::How::ended && c.status == 0)
        return "";
    // These words contain the phrase that unreachable looks for, so a caller that tests the result
    // treats an overrun as a controller out of reach.
    if (c.how == process::Captured::How::overran)
        return "scancel had no answer in time";
    if (c.how == process::Captured::How::interrupted)
        return "scancel was cut short by a stop";
    return c.error.empty() ? "scancel failed (status " + std::to_string(c.status) + ")" : c.error;
}

std::optional<std::vector<std::string>> hostnames(const std::string &list)
{
    const process::Captured c =
        process::capture({"scontrol", "show", "hostnames", list}, QUERY_BOUND);
    if (c.status != 0)
        return std::nullopt;
    std::vector<std::string> names;
    // Names are kept as often as they are printed, so the size of the result can serve as a count
    // of nodes.
    alllines(c.out, [&](std::string_view name) {
        if (!name.empty())
            names.emplace_back(name);
    });
    return names;
}

}  // namespace speedgauge::fleet::slurm
