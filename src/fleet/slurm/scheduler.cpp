/*
 * Runs Slurm's command line tools as child processes and reads their plain text output. Every call
 * waits for its tool within a time bound and looks at the exit status before it uses the output.
 * The formats asked for separate fields with a bar, so the format strings and the code that splits
 * them must change together. Failure is reported in the result, as none, false or an empty state,
 * and only the node listing also gives a text for it.
 */
#include "fleet/slurm/scheduler.hpp"

#include <algorithm>
#include <chrono>
#include <iterator>
#include <set>

#include "common/lines.hpp"

namespace speedgauge::fleet {

namespace {

// QUERY_BOUND is how long a question to Slurm may take; a controller that
// answers takes a fraction of a second.
constexpr auto QUERY_BOUND = std::chrono::seconds(10);
// SINFO_BOUND is longer: sinfo lists every node of a cluster.
constexpr auto SINFO_BOUND = std::chrono::seconds(30);

// Trims the end only; blanks at the start stay.
std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.remove_suffix(1);
    return text;
}

// nodestate reads sinfo's "NODE|STATE|REASON".
std::optional<NodeState> nodestate(std::string_view text)
{
    // Only the first two bars separate, so a reason may itself hold a bar. A line with fewer than
    // two gives none.
    const auto bar = text.find('|');
    const auto bar2 = text.find('|', bar == std::string_view::npos ? 0 : bar + 1);
    if (bar == std::string_view::npos || bar2 == std::string_view::npos)
        return std::nullopt;
    NodeState node{std::string(text.substr(0, bar)),
                   std::string(text.substr(bar + 1, bar2 - bar - 1)),
                   std::string(trimmed(text.substr(bar2 + 1)))};
    // sinfo writes "none" for a node without a reason.
    if (node.reason == "none")
        node.reason.clear();
    return node;
}

}  // namespace

bool usable(const NodeState &node)
{
    // The match is exact, so a state with a flag behind it, such as "idle*" for a node that does
    // not respond, is not usable.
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
        fault =
            c.error.empty() ? "sinfo failed (status " + std::to_string(c.status) + ")" : c.error;
        return std::nullopt;
    }
    std::vector<NodeState> nodes;
    // sinfo --Node prints a node once for each partition it is in, so names already seen are
    // dropped. The first line of a node is kept, and the order is sinfo's.
    std::set<std::string> seen;
    alllines(c.out, [&](std::string_view text) {
        if (auto node = nodestate(text); node && seen.insert(node->node).second)
            nodes.push_back(std::move(*node));
    });
    return nodes;
}

JobState jobstate(long job, const process::Also &also)
{
    const process::Captured c = process::capture(
        {"squeue", "--noheader", "--jobs=" + std::to_string(job), "--format=%T|%r"}, QUERY_BOUND,
        also);
    const std::string text(trimmed(c.out));
    const auto bar = text.find('|');
    // A failed query and an answer without a bar, such as the empty one for a job no longer
    // listed, both give an empty state, so the caller cannot tell them apart. "PENDING|Resources"
    // gives PENDING and Resources.
    if (c.status != 0 || bar == std::string::npos)
        return {"", ""};
    return {text.substr(0, bar), text.substr(bar + 1)};
}

bool neverreason(std::string_view reason)
{
    // These are matched whole, and the per-job limits below by a part of their name. Reasons such
    // as "Resources" or "Priority" match neither, so the job is taken as able to start later.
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

bool scancel(long job, const process::Also &also)
{
    // True means that the command succeeded, not that the job has already ended.
    return process::capture({"scancel", std::to_string(job)}, QUERY_BOUND, also).status == 0;
}

std::optional<std::vector<std::string>> hostnames(const std::string &list)
{
    // Takes no Also, so nothing else is drained during this wait. For "n[1-3]" the names are n1,
    // n2 and n3, one a line; success without names gives an empty list, which differs from none.
    const process::Captured c =
        process::capture({"scontrol", "show", "hostnames", list}, QUERY_BOUND);
    if (c.status != 0)
        return std::nullopt;
    std::vector<std::string> names;
    alllines(c.out, [&](std::string_view name) {
        if (!name.empty())
            names.emplace_back(name);
    });
    return names;
}

}  // namespace speedgauge::fleet
