/*
 * Writes the limits as configuration for LSF, PBS, HTCondor and Grid Engine, for all nodes or,
 * given a pointer, for one. Each form starts with the hashed comment lines and the note on host
 * names, then adds its settings with the explanation as # comments around them. LSF and PBS get a
 * factor and scale one stated limit themselves, while HTCondor and Grid Engine get each node's
 * limit in seconds. A node whose name cannot stand as a host keeps a comment but gets no setting.
 * Factors are printed by factortext and read back from that text, so the predicted times match
 * what is written.
 */
#include "fleet/output/schedulerforms.hpp"

#include <cmath>
#include <map>
#include <set>

#include "common/display.hpp"
#include "common/names.hpp"
#include "common/numbers.hpp"
#include "fleet/output/forms.hpp"
#include "fleet/output/limitsforms.hpp"

namespace speedgauge::fleet {

namespace {

using display::visible;

// Equal to the cut that lsfmodelname makes in limitsforms.cpp; the numbering in lsfmodels counts
// on both being the same.
constexpr std::size_t LSF_NAME_LENGTH = 39;
constexpr double SECONDS_PER_MINUTE = 60.0;

// hostname tells whether a node's name can stand as a host in a
// configuration file: letters, digits, '.', '-' and '_'.
bool hostname(const std::string &node)
{
    // sgeform puts the queue's name to the same test. Names that pass are written unchanged into
    // settings and command lines, so widening the test changes what can appear there.
    return !node.empty() && namechars(node);
}

// title names a node, with its host's name where one is the other's first
// label, since the scheduler may know the host by either.
std::string title(const NodeLimit &n)
{
    // The result is for comments only, which is why it goes through visible; settings use the
    // node's name itself.
    if (n.hostname && shortfor(n.node, *n.hostname))
        return visible(n.node) + " (host " + visible(*n.hostname) + ")";
    return visible(n.node);
}

// NAMES says which name of a node the forms write.
constexpr const char *NAMES =
    "# hosts: named as the calibration names its nodes, the scheduler's node name, with the "
    "host's own name beside it where one is the other's short form; write the name your "
    "scheduler knows the host by (--node takes either)\n";

std::string seconds(std::int64_t s)
{
    return std::to_string(s) + " s";
}

// factorof is a factor as the scheduler reads it, from its written decimals.
double factorof(const NodeLimit &n)
{
    // A factor of 1.23456 is written with three decimals as 1.235, and the scheduler divides by
    // that. Using n.factor here could make a predicted time differ from the one the scheduler
    // enforces.
    return std::stod(factortext(n));
}

std::string wholeseconds(double s)
{
    // Rounds up, so 40.2 becomes 41 and 40.0 stays 40.
    return std::to_string(static_cast<std::int64_t>(std::ceil(s)));
}

// The host models of the LSF form: one a figure, named after it, each name
// once; the reference's is the model of factor 1, one of its own when no
// node's figure is the reference's.
struct LsfModels {
    // Holds each group found in l.nodes. Lookups use at, which throws for a node of another group.
    std::map<std::string, std::string> names;  // by group
    // These point into the nodes of the Limits given to lsfmodels, so that object has to outlive
    // this one and its nodes must not be moved.
    std::vector<const NodeLimit *> firsts;     // the first node of each, in table order
    // Not empty once lsfmodels has returned.
    std::string reference;                     // the name of the model of factor 1
    // When true, no group's row defines the reference's model, and lsfform has to write one for
    // it.
    bool referenceown = false;                 // that model is none of the nodes'
};

LsfModels lsfmodels(const Limits &l)
{
    LsfModels m;
    // The names given so far, across groups and the reference, because two different groups can
    // shorten to the same name.
    std::set<std::string> taken;
    const auto name = [&taken](const std::string &group) {
        std::string n = lsfmodelname(group);
        // The first holder of a name keeps it and the next get _2, _3 and so on. The base is cut
        // to 35 characters, which leaves four for the underscore and up to three digits within the
        // limit of 39.
        for (int i = 2; taken.count(n) != 0; i++)
            n = lsfmodelname(group).substr(0, LSF_NAME_LENGTH - 4) + "_" + std::to_string(i);
        taken.insert(n);
        return n;
    };
    // Only the first node of a group creates a model, so names and numbers depend on the order of
    // the nodes.
    for (const NodeLimit &n : l.nodes)
        if (m.names.count(n.group) == 0) {
            m.names[n.group] = name(n.group);
            m.firsts.push_back(&n);
            // The first group whose figure equals the reference's becomes the model of factor 1.
            // Later groups with the same figure keep their own names and do not replace it.
            if (m.reference.empty() && n.figurems == l.referencems)
                m.reference = m.names[n.group];
        }
    if (m.reference.empty()) {
        // Goes through name as well, so that it gets a number if a CPU model already shortens to
        // the same words.
        m.reference = name("speedgauge reference");
        m.referenceown = true;
    }
    return m;
}

std::string lsfrow(const std::string &name, const std::string &factor)
{
    // The empty parentheses fill the ARCHITECTURE column.
    return name + " " + factor + " ()\n";
}

std::string lsfabout(const std::string &name, const NodeLimit &n)
{
    return "#   " + name + ": " + visible(n.group) + ", figure " + std::to_string(n.figurems) +
           " ms, uncertainty " + uncertaintytext(n) + ", limit " + seconds(n.seconds) + "\n";
}

// lsfgives is what a CPU limit of minutes on the reference's model gives on
// a node, by LSF's rule: the limit times the normalisation host's factor
// (1) over the execution host's.
std::string lsfgives(std::int64_t minutes, const NodeLimit &n)
{
    // For 2 minutes and a factor of 1.5 this is 120 / 1.5, so 80 s. A faster node gets less time
    // for the same work.
    return wholeseconds(static_cast<double>(minutes) * SECONDS_PER_MINUTE / factorof(n)) + " s";
}

std::string lsfnode(const LsfModels &m, std::int64_t minutes, const NodeLimit &n)
{
    const std::string &model = m.names.at(n.group);
    std::string out = "# node " + title(n) +
                      ": its model, for lsf.shared's HostModel section (add "
                      "the row, or set its CPUFACTOR):\n" +
                      lsfabout(model, n) + "# MODELNAME CPUFACTOR ARCHITECTURE\n" +
                      lsfrow(model, factortext(n));
    // CPULIMIT names the reference's model, so its row is needed even on a cluster where only this
    // node is being added.
    if (model != m.reference)
        out += "# with the reference's model there too: " + m.reference + " 1.000 ()\n";
    out += "# in its row of lsf.cluster's Host section, the model column becomes " + model + "\n";
    // The two times can differ, since LSF's starts from whole minutes and the node's limit does
    // not.
    out += "# with CPULIMIT = " + std::to_string(minutes) + "/" + m.reference + ", LSF gives it " +
           lsfgives(minutes, n) + " of CPU time (its limit here " + seconds(n.seconds) + ")\n";
    return out;
}

}  // namespace

std::string hashed(const std::vector<std::string> &lines)
{
    std::string out;
    // Each line passes through visible first, so that a line break in a name from outside cannot
    // end the comment and leave the rest standing as a setting.
    for (const auto &line : lines)
        out += "# " + visible(line) + "\n";
    return out;
}

std::string uncertaintytext(const NodeLimit &n)
{
    if (!n.uncertaintypercent)
        return "unknown";
    return "+-" + speedgauge::fixed(*n.uncertaintypercent, 1) + " % (" + n.uncertaintyof + ")";
}

std::string factortext(const NodeLimit &n)
{
    // The one place that fixes how a factor is written; the tables, the settings and factorof all
    // go through it.
    return speedgauge::fixed(n.factor, FACTOR_DECIMALS);
}

double statedseconds(const Limits &l)
{
    // The limit on a node of factor 1, which the LSF and PBS forms state once for all nodes.
    // Without a reference it is the allowance for the figure that has factor 1.
    return l.reference ? l.reference->limitseconds
                       : static_cast<double>(allowanceof(l.referencems));
}

std::string lsfform(const Limits &l, const NodeLimit *only)
{
    // Built from all nodes even when one is asked for, so that a model has the same name and
    // number in a single node's block as in the whole form.
    const LsfModels m = lsfmodels(l);
    // A stated 40 s becomes 1 minute below, so LSF allows 60 s at factor 1.
    const double stated = statedseconds(l);
    // LSF's CPU limits are whole minutes ([hour:]minute): the stated limit
    // rounded up.
    const auto minutes = static_cast<std::int64_t>(std::ceil(stated / SECONDS_PER_MINUTE));
    std::string out = hashed(limitscomments(l)) + NAMES;
    if (only != nullptr) {
        if (!hostname(only->node))
            return out + "# node " + title(*only) + ": not a host name, left out\n";
        return out + lsfnode(m, minutes, *only);
    }

    out += "#\n# 1. lsf.shared, its HostModel section: add these rows (a model that is there "
           "already: set its CPUFACTOR). CPUFACTOR is the reference's figure over the model's: "
           "1 for the reference's model, above 1 for a faster one.\n";
    for (const NodeLimit *n : m.firsts)
        out += lsfabout(m.names.at(n->group), *n);
    out += "# MODELNAME CPUFACTOR ARCHITECTURE\n";
    // Without this row, DEFAULT_HOST_SPEC and CPULIMIT would name a model that lsf.shared does not
    // define.
    if (m.referenceown)
        out += lsfrow(m.reference, speedgauge::fixed(1.0, FACTOR_DECIMALS));
    for (const NodeLimit *n : m.firsts)
        out += lsfrow(m.names.at(n->group), factortext(*n));

    // Filled in one pass for two tables: hosts lists every node, gives only those that can be
    // configured. The # in each first cell keeps the rows comments.
    std::vector<std::vector<std::string>> hosts, gives;
    for (const NodeLimit &n : l.nodes) {
        if (!hostname(n.node)) {
            hosts.push_back({"#   " + title(n), "(not a host name, left out)"});
            continue;
        }
        const std::string &model = m.names.at(n.group);
        hosts.push_back({"#   " + title(n), model});
        gives.push_back({"#   " + title(n), model, factortext(n), lsfgives(minutes, n),
                         "(" + seconds(n.seconds) + ")"});
    }
    out += "#\n# 2. lsf.cluster.CLUSTER, its Host section: in each host's row, the model column "
           "becomes this (the other columns stay as they are):\n" +
           texttable({{"#   HOSTNAME", false}, {"model", false}}, hosts);
    out += "#\n# 3. lsb.params, or the solvers' queue in lsb.queues: a limit given without a host "
           "is stated on the reference's model\nDEFAULT_HOST_SPEC = " +
           m.reference + "\n";
    out += "#\n# 4. lsb.queues, the solvers' queue: " + wholeseconds(stated) +
           " s on the reference, in whole minutes rounded up (bsub -c takes the same)\n"
           "CPULIMIT = " +
           std::to_string(minutes) + "/" + m.reference + "\n#    LSF gives each host " +
           std::to_string(minutes) +
           " min times 1 over the host's CPU factor, beside its limit here:\n" +
           texttable({{"#   host", false},
                      {"model", false},
                      {"factor", true},
                      {"LSF's limit", true},
                      {"here", true}},
                     gives);
    out += "#    LSF scales the run limit (RUNLIMIT, bsub -W) by the same factors unless "
           "ABS_RUNLIMIT=Y in lsb.params. The CPU factor also steers where LSF dispatches jobs "
           "and what its accounting counts.\n";
    out += "#\n# 5. Then: lsadmin reconfig and badmin mbdrestart (lsf.shared, lsf.cluster), "
           "badmin reconfig (lsb.params, lsb.queues).\n";
    return out;
}

std::string pbsform(const Limits &l, const NodeLimit *only)
{
    // cput takes whole seconds: the stated limit rounded up.
    const double cputseconds = std::ceil(statedseconds(l));
    // Already whole after the rounding above. The predicted end is computed from this rounded
    // value too, since it is what the job will state.
    const std::string cput = wholeseconds(cputseconds);
    std::string out = hashed(limitscomments(l)) + NAMES;
    if (only == nullptr)
        out += "#\n# Each node's block goes into that node's own MoM configuration "
               "(mom_priv/config); then kill -HUP its pbs_mom, or restart it, to read it. The MoM "
               "multiplies the CPU and wall time a job used by these factors before it compares "
               "them with the job's limits, so a job's limits are stated as on the reference: "
               "qsub -l cput=" +
               cput +
               " (and -l walltime= with room above it). cput counts the user and system time of "
               "all the job's processes; the MoM looks every $check_poll_time (Torque 45 s by "
               "default, OpenPBS 10 to 120 s), so a job may run on that long past its limit; "
               "qstat and the accounting then report its usage in the reference's seconds.\n";
    for (const NodeLimit &n : l.nodes) {
        // Compares addresses, not names, so the pointer has to refer to an element of l.nodes.
        if (only != nullptr && &n != only)
            continue;
        // With cput at 60 and a factor of 1.25, the job ends after 60 / 1.25, so 48 s on this
        // node. The heading comes before the name check, so a node left out is still mentioned.
        out += "\n# node " + title(n) + ": into its mom_priv/config, then kill -HUP its pbs_mom; " +
               "figure " + std::to_string(n.figurems) + " ms of " + visible(n.group) +
               "; a job of cput=" + cput + " ends here at " +
               wholeseconds(cputseconds / factorof(n)) + " s of CPU time (its limit here " +
               seconds(n.seconds) + ")\n";
        if (!hostname(n.node)) {
            out += "# not a host name, left out\n";
            continue;
        }
        // Both multipliers get the same factor, so CPU time and wall time are scaled alike.
        out += "$cputmult " + factortext(n) + "\n$wallmult " + factortext(n) + "\n";
    }
    return out;
}

std::string condorform(const Limits &l, const NodeLimit *only)
{
    const std::string limit = CONDOR_LIMIT;
    std::string out = hashed(limitscomments(l)) + NAMES;
    // The instructions for the job's side appear only in the whole form; a single node's file
    // holds just the comments and its block.
    if (only == nullptr)
        out += "#\n# Each node's block goes into that node's own local configuration (a file of "
               "its config.d), then condor_reconfig on it; one file of every block would give "
               "every node the last one's values.\n"
               "# The job side, in the submit description, ends a job past its node's limit:\n"
               "#   requirements = (TARGET." +
               limit + " =!= undefined)\n#   job_machine_attrs = " + limit +
               "\n#   periodic_remove = (MachineAttr" + limit +
               "0 =!= undefined) && (RemoteUserCpu > MachineAttr" + limit +
               "0)\n"
               "# (or periodic_hold). The schedd sees RemoteUserCpu as the starter sends it, every "
               "STARTER_UPDATE_INTERVAL (300 s by default), and evaluates the expression every "
               "PERIODIC_EXPR_INTERVAL (60 s by default): a job may run minutes past its limit.\n"
               "# The precise route: the node's limit, passed at match time to a wrapper that sets "
               "it before the solver starts, so that the kernel ends the solver at it:\n"
               "#   executable = limit-wrapper\n#   arguments = $$(" +
               limit +
               ") ./solver input.txt\n"
               "# with limit-wrapper a script of two lines: #!/bin/sh and\n"
               "#   ulimit -t \"$1\" || exit 1; shift; exec \"$@\"\n"
               "# (ulimit -S -t sends SIGXCPU at the limit, which a solver can catch, in place of "
               "SIGKILL).\n";
    for (const NodeLimit &n : l.nodes) {
        if (only != nullptr && &n != only)
            continue;
        out += "\n# node " + title(n) + ": its own local configuration, then condor_reconfig; " +
               "figure " + std::to_string(n.figurems) + " ms of " + visible(n.group) + ", limit " +
               seconds(n.seconds) + "\n";
        if (!hostname(n.node)) {
            out += "# not a host name, left out\n";
            continue;
        }
        // The limit is written in seconds as computed, so nothing is rounded to minutes or scaled
        // by the scheduler.
        out += limit + " = " + std::to_string(n.seconds) + "\n";
        out += std::string(CONDOR_FACTOR) + " = " + factortext(n) + "\n";
        // Repeating $(STARTD_ATTRS) keeps the attributes listed earlier in the configuration. The
        // two names must be in this list for the startd to advertise them, and the job's
        // expressions read the limit from there.
        out += "STARTD_ATTRS = $(STARTD_ATTRS) " + limit + " " + CONDOR_FACTOR + "\n";
    }
    return out;
}

std::string sgeform(const Limits &l, const NodeLimit *only, const std::string &queue)
{
    std::string out = hashed(limitscomments(l)) + NAMES;
    // The printable form is for the comments; the command below uses the queue's name as given,
    // after the check.
    const std::string shown = visible(queue);
    if (only == nullptr) {
        out += "#\n# Grid Engine enforces a queue's h_cpu on each host by the kernel's CPU time "
               "limit of the job's processes, which ends a process at it with SIGKILL; s_cpu "
               "sends SIGXCPU there instead, which a solver can catch to give its answer (set "
               "s_cpu for that, or both, s_cpu a little below h_cpu). Each line sets one host's "
               "limit in queue " +
               shown +
               "; a job started before it keeps its old limit.\n# Or, the same in the queue's "
               "configuration (qconf -mq " +
               shown + "):\n#   h_cpu INFINITY";
        // Continues the commented h_cpu line with one entry a host, such as ,[node01=40]. Hosts
        // not listed keep the INFINITY in front, and the line break is added only after the last
        // entry.
        for (const NodeLimit &n : l.nodes)
            if (hostname(n.node))
                out += ",[" + n.node + "=" + std::to_string(n.seconds) + "]";
        out += "\n";
    }
    for (const NodeLimit &n : l.nodes) {
        if (only != nullptr && &n != only)
            continue;
        out += "\n# node " + title(n) + ": figure " + std::to_string(n.figurems) + " ms of " +
               visible(n.group) + ", limit " + seconds(n.seconds) + "\n";
        // The queue is tested for each node, so a queue name that fails leaves every node with a
        // comment and no command.
        if (!hostname(n.node) || !hostname(queue)) {
            out += "# not a host or queue name, left out\n";
            continue;
        }
        // Written without a #, so the output can be run as a shell script. The setting applies to
        // queue@node, that queue's instance on the one host, and leaves other hosts as they are.
        out += "qconf -mattr queue h_cpu " + std::to_string(n.seconds) + " " + queue + "@" +
               n.node + "\n";
    }
    return out;
}

}  // namespace speedgauge::fleet
