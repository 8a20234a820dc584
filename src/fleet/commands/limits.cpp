/*
 * Gives each node a time limit from a calibration. The files are read into a summary and the
 * nodes' intervals; with --limit, a reference is found and its build checked against the
 * calibration's; limitsof then makes the limits from these. The result is either one node's limit
 * or the whole list, with the nodes that have none told on standard error.
 */
#include <unistd.h>

#include <climits>
#include <cstdlib>

#include "common/display.hpp"
#include "fleet/commands/common.hpp"

namespace speedgauge::fleet {

namespace {

// A calibration read: its summary and each node's interval.
struct Calibration {
    Summary summary;
    // A node whose last line has no interval has no entry here.
    Intervals intervals;
};

// readcalibration reads the files as summarize does; none, said, when a file
// cannot be read or no node reported.
std::optional<Calibration> readcalibration(const std::vector<std::string> &files,
                                           double slowpercent)
{
    Tally tally;
    Calibration c;
    for (const std::string &file : files) {
        // The line of a node that counts is its last, as in the summary.
        const auto count = readinput(file, [&](Entry &&e) {
            // The interval is taken before the entry is moved into the tally below, as r refers
            // into the entry.
            if (const auto &r = e.reading.record; r && !r->node.empty()) {
                if (r->medianci95)
                    c.intervals[r->node] = *r->medianci95;
                else
                    c.intervals.erase(r->node);
            }
            tally.add(std::move(e));
        });
        if (!count)
            return std::nullopt;
    }
    c.summary = tally.summary(slowpercent);
    if (c.summary.rows.empty()) {
        complain("no node reported in " + joined(files, ", ") + ": there is no limit to give");
        return std::nullopt;
    }
    datefiles(c.summary.measured, files);
    return c;
}

std::string buildtext(const std::optional<std::string> &id)
{
    return id ? "build " + *id : std::string("an unknown build");
}

// None means either that the node has no row or that its build is unknown; reference treats both
// as an unknown build.
std::optional<std::string> buildofnode(const Summary &s, const std::string &node)
{
    for (const Row &row : s.rows)
        if (row.node == node)
            return row.buildid;
    return std::nullopt;
}

// reference finds the reference of --limit; none, said, when there is none
// or it was measured by another build than the calibration's and the user
// did not state it is the same program. ok is false then.
std::optional<Reference> reference(const Calibration &c, const LimitsOptions &o, bool &ok)
{
    ok = true;
    // No reference and ok true: without --limit none is wanted, and this is no failure.
    if (!o.limit)
        return std::nullopt;
    // From here each early return is a failure already told, so ok turns true again only at the
    // end. The caller must look at ok, since an empty result alone does not tell the two cases
    // apart.
    ok = false;
    Reference r;
    r.limitseconds = *o.limit;
    // A figure given in milliseconds goes before a named node: with 500 the reference is "a
    // machine of 500 ms", and no file is read for it.
    if (o.referencems) {
        r.ms = *o.referencems;
        r.what = "a machine of " + std::to_string(r.ms) + " ms";
        if (!o.referencebuild.empty())
            r.buildid = o.referencebuild;
    } else {
        // Stays empty unless a reference file was given; the node is then looked up in this
        // calibration itself. It is declared outside the test because s may refer into it.
        std::optional<Calibration> other;
        if (!o.referencefile.empty() &&
            !(other = readcalibration({o.referencefile}, o.slowpercent)))
            return std::nullopt;
        const Summary &s = other ? other->summary : c.summary;
        const auto figure = figureof(s, o.reference, o.pernode);
        if (!figure) {
            complain("the reference node " + o.reference + " did not report in " +
                     (other ? o.referencefile : std::string("this calibration")));
            return std::nullopt;
        }
        r.ms = *figure;
        r.what = "node " + o.reference + (other ? " of " + o.referencefile : "");
        r.buildid = buildofnode(s, o.reference);
    }
    const auto &ours = c.summary.builds.front().buildid;
    // An unknown build on either side counts as a different one, since nothing shows that the
    // programs match; only --same-program lets it through. The calibration's side is the first
    // build of its summary.
    if ((!r.buildid || !ours || *r.buildid != *ours) && !o.sameprogram) {
        complain("the reference, " + r.what + ", was measured by " + buildtext(r.buildid) +
                 " and this calibration by " + buildtext(ours) +
                 ": builds differ in cost, so its time does not scale to these nodes; give "
                 "--same-program if they are the same program" +
                 (o.referencems && o.referencebuild.empty()
                      ? ", or --reference-build with the build id that measured it"
                      : ""));
        return std::nullopt;
    }
    ok = true;
    return r;
}

// thisnode is the name of the node this runs on: SLURMD_NODENAME, else the
// host name.
std::string thisnode()
{
    if (const char *name = std::getenv("SLURMD_NODENAME"); name != nullptr && *name != '\0')
        return name;
    // Zeroed, and one byte is held back from gethostname, so the name ends in a zero byte even if
    // it is cut short.
    char host[HOST_NAME_MAX + 1] = {};
    if (gethostname(host, sizeof host - 1) != 0)
        return "";
    return host;
}

}  // namespace

stops::Outcome limitscommand(const std::vector<std::string> &files, const LimitsOptions &options)
{
    // The options are checked before any file is read, so a usage error comes at once and gives 2,
    // not 1.
    if (options.limit && options.reference.empty() && !options.referencems) {
        complain("--limit needs a reference: --reference NODE or --reference-ms MS");
        return USAGE;
    }
    if (options.limit && *options.limit <= 0) {
        complain("--limit must be above 0 seconds");
        return USAGE;
    }
    if (pagetaken(options.page))
        return EXIT_FAILURE;
    const auto calibration = readcalibration(files, options.slowpercent);
    if (!calibration)
        return EXIT_FAILURE;
    // ref may be empty with ok true, when no --limit was given; limitsof takes it in that state
    // too.
    bool ok = false;
    const auto ref = reference(*calibration, options, ok);
    if (!ok)
        return EXIT_FAILURE;
    Limits limits = limitsof(calibration->summary, calibration->intervals, ref, options.pernode);
    limits.files = files;

    if (options.thisnode || !options.node.empty()) {
        // --this-node goes before a name given with --node.
        const std::string name = options.thisnode ? thisnode() : options.node;
        if (name.empty()) {
            complain("this node has no name: SLURMD_NODENAME is not set and the host name "
                     "cannot be read");
            return EXIT_FAILURE;
        }
        // nodenamed fills this with the reason when it returns no node.
        std::string why;
        const NodeLimit *node = nodenamed(limits, name, why);
        if (node == nullptr) {
            complain(why);
            return EXIT_FAILURE;
        }
        // A scheduler's form gives the node's block; the others its number.
        const bool block =
            options.format == LimitsFormat::lsf || options.format == LimitsFormat::pbs ||
            options.format == LimitsFormat::condor || options.format == LimitsFormat::sge;
        // Outside those four forms the output is the bare number and a newline, so a limit of 90
        // seconds prints as "90", which a script can take as it is.
        return writeout(block ? formatnode(limits, options.format, *node, options.queue)
                              : std::to_string(node->seconds) + "\n")
                   ? EXIT_SUCCESS
                   : EXIT_FAILURE;
    }
    if (!writeout(formatlimits(limits, options.format, options.queue)))
        return EXIT_FAILURE;
    if (!options.page.empty() && !writepage(options.page, formatlimits(limits, LimitsFormat::html)))
        return EXIT_FAILURE;
    // Told after the list and the page are written, so the limits that could be given are out even
    // though the status is then 1.
    for (const Unlimited &u : limits.unlimited)
        complain("no limit for node " + u.node + ": " + u.reason);
    return limits.unlimited.empty() ? EXIT_SUCCESS : EXIT_FAILURE;
}

}  // namespace speedgauge::fleet
