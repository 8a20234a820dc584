/*
 * Compares two calibrations and presents the result. The plot and page names are checked first, so
 * a bad one fails before any input is read; then both files are read at once, compared, dated and
 * handed to present.
 */
#include <cstdlib>

#include "common/threads.hpp"
#include "fleet/commands/common.hpp"
#include "fleet/output/compareforms.hpp"
#include "fleet/output/compareplot.hpp"

namespace speedgauge::fleet {

stops::Outcome comparecommand(const std::string &oldfile, const std::string &newfile,
                              const CompareOptions &options)
{
    // Standard input can be read once, and two readers would each get part of it.
    if (oldfile == "-" && newfile == "-") {
        complain("only one of OLD and NEW can be - (standard input)");
        return USAGE;
    }
    if (const std::string fault = checkplot(options.plot); !fault.empty())
        return plotfault(options.plot, fault);
    if (pagetaken(options.page))
        return EXIT_FAILURE;
    std::vector<Entry> old, now;
    // Each thread writes its own vector and flag, so no lock is needed; together has joined the
    // thread before these are read.
    bool oldread = false, newread = false;
    // Each file is read, and its lines parsed, alongside the other.
    together([&] { oldread = readinput(oldfile, old); },
             [&] { newread = readinput(newfile, now); });
    if (!oldread || !newread)
        return EXIT_FAILURE;
    Comparison c = compare(old, now, options.changepercent);
    datefiles(c.oldmeasured, {oldfile});
    datefiles(c.newmeasured, {newfile});
    return present(
        format(c, options.format()), status(c), options,
        [&] { return drawcompareplot(c, options.plot); }, [&] { return format(c, Format::html); });
}

}  // namespace speedgauge::fleet
