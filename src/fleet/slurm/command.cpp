#include "fleet/slurm/command.hpp"

#include <algorithm>
#include <cstdint>
#include <string_view>

#include "common/numbers.hpp"

namespace speedgauge::fleet {

namespace {

// optionvalue finds the value of a report option given as "--name N" or
// "--name=N"; the last one counts, as CLI11 takes it.
std::optional<int> optionvalue(const std::vector<std::string> &args, const std::string &name)
{
    const auto number = [](std::string_view text) -> std::optional<int> {
        const auto n = wholedecimal(text, 999999999);
        return n ? std::optional<int>(static_cast<int>(*n)) : std::nullopt;
    };
    std::optional<int> value;
    for (std::size_t i = 0; i < args.size(); i++) {
        if (args[i] == name && i + 1 < args.size())
            value = number(args[i + 1]);
        else if (args[i].rfind(name + "=", 0) == 0)
            value = number(std::string_view(args[i]).substr(name.size() + 1));
    }
    return value;
}

}  // namespace

int defaulttimelimit(const std::vector<std::string> &reportargs)
{
    const int runs = std::max(1, optionvalue(reportargs, "--runs").value_or(1));
    const int copies = std::max(1, optionvalue(reportargs, "--copies").value_or(1));
    // Both are checked by the report (runs up to 100, copies up to the CPUs),
    // so the product stays far from overflowing.
    const long minutes = START_MINUTES + static_cast<long>(MINUTES_A_RUN) * std::min(runs, 100) *
                                             std::min(copies, 100000);
    return static_cast<int>(std::min<long>(minutes, MAX_TIME_LIMIT));
}

std::string noreport(const std::vector<std::string> &reportargs)
{
    for (const std::string &arg : reportargs)
        if (arg == "--help" || arg == "-h" || arg == "--version")
            return arg;
    return "";
}

std::uint64_t reportbytes(const std::vector<std::string> &reportargs)
{
    // A run of a copy takes under 200 bytes, its warnings aside.
    constexpr std::uint64_t START = 4096, A_COPY = 256;
    const auto runs = static_cast<std::uint64_t>(
        std::clamp(optionvalue(reportargs, "--runs").value_or(1), 1, 100));
    const auto copies = static_cast<std::uint64_t>(
        std::clamp(optionvalue(reportargs, "--copies").value_or(1), 1, 100000));
    return START + A_COPY * runs * copies;
}

std::vector<std::string> srunargv(const RunOptions &options)
{
    std::vector<std::string> argv{"srun",
                                  "--label",
                                  "--verbose",
                                  "--ntasks-per-node=1",
                                  "--exclusive",
                                  "--kill-on-bad-exit=0",
                                  "--job-name=speedgauge-fleet",
                                  "--time=" + std::to_string(options.timelimit)};
    if (options.partition)
        argv.push_back("--partition=" + *options.partition);
    if (options.nodes) {
        argv.push_back("--nodes=" + std::to_string(*options.nodes));
        argv.push_back("--ntasks=" + std::to_string(*options.nodes));
    }
    if (options.nodelist)
        argv.push_back("--nodelist=" + *options.nodelist);
    if (options.nodefile)
        argv.push_back("--nodefile=" + *options.nodefile);
    // The copy goes to /tmp of each node, which every node has, as
    // slurm_bcast_JOB.STEP_NODE; the folder the run starts in may not exist
    // there.
    if (options.broadcast)
        argv.emplace_back("--bcast=/tmp/");
    argv.push_back(options.report);
    argv.emplace_back("--json");
    argv.insert(argv.end(), options.reportargs.begin(), options.reportargs.end());
    return argv;
}

std::vector<std::string> stepnodes(const std::vector<std::string> &allocation,
                                   const std::optional<std::vector<std::string>> &asked, int count)
{
    std::vector<std::string> nodes;
    for (const std::string &node : allocation)
        if (!asked || std::find(asked->begin(), asked->end(), node) != asked->end())
            nodes.push_back(node);
    if (static_cast<int>(nodes.size()) != count)
        nodes.clear();
    return nodes;
}

}  // namespace speedgauge::fleet
