#include <cstdlib>

#include "common/display.hpp"
#include "fleet/commands/common.hpp"

namespace speedgauge::fleet {

stops::Outcome summarizecommand(const std::vector<std::string> &files,
                                const SummaryOptions &options)
{
    if (const std::string fault = checkplot(options.plot); !fault.empty())
        return plotfault(options.plot, fault);
    if (pagetaken(options.page))
        return EXIT_FAILURE;
    int result = EXIT_SUCCESS;
    // The lines are taken in as they are read: what is held grows with the
    // nodes, not with the lines.
    Tally tally;
    for (const std::string &file : files) {
        const auto count = readinput(file, [&tally](Entry &&e) { tally.add(std::move(e)); });
        if (!count)
            result = EXIT_FAILURE;
        else if (*count == 0)
            complain((file == "-" ? std::string("standard input") : file) +
                     " holds no report line");
    }
    Summary summary = tally.summary(options.slowpercent);
    datefiles(summary.measured, files);
    return stops::worse(result, present(summary, options));
}

}  // namespace speedgauge::fleet
