#include <cstdlib>

#include "fleet/commands/common.hpp"

namespace speedgauge::fleet {

int summarizecommand(const std::vector<std::string> &files, const SummaryOptions &options)
{
    if (const std::string fault = checkplot(options.plot); !fault.empty())
        return plotfault(options.plot, fault);
    int result = EXIT_SUCCESS;
    std::vector<Entry> entries;
    for (const std::string &file : files)
        if (!readinput(file, entries))
            result = EXIT_FAILURE;
    return std::max(result, present(summarize(entries, options.slowpercent), options));
}

}  // namespace speedgauge::fleet
