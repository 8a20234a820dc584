#include "fleet/run/report.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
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

}  // namespace speedgauge::fleet
