// The Slurm engine: srun over the nodes, one task a node, inside the user's
// allocation as a step of it, or as a job of its own.
#include "fleet/engine/engine.hpp"

#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "common/display.hpp"
#include "common/numbers.hpp"
#include "common/tempfolder.hpp"
#include "fleet/lines/rawform.hpp"
#include "fleet/slurm/command.hpp"
#include "fleet/slurm/scheduler.hpp"
#include "fleet/slurm/supervise.hpp"

namespace speedgauge::fleet {

namespace {

std::string nodestate(const NodeState &n)
{
    return display::visible(n.node) + " " + display::visible(n.state) +
           (n.reason.empty() ? "" : " (" + display::visible(n.reason) + ")");
}

std::string unreachabletext(const std::string &why)
{
    return "the controller cannot be reached (" + display::visible(why) + ")";
}

// unavailable names the nodes that Slurm cannot run on now, of the
// partition or of the node list asked for.
std::string unavailable(const RunOptions &options)
{
    std::string fault;
    const auto nodes = sinfonodes(options.partition, options.nodelist, fault);
    if (!nodes)
        return unreachable(fault) ? unreachabletext(fault)
                                  : "sinfo could not say which nodes are unavailable: " + fault;
    std::string list;
    for (const NodeState &n : *nodes)
        if (!usable(n))
            list += (list.empty() ? "" : ", ") + nodestate(n);
    return list.empty() ? "sinfo shows no node unavailable" : "unavailable: " + list;
}

// endedbysignal tells whether a task that ended so ended by the time limit.
bool endedbysignal(const std::string &how)
{
    // 143 is 128 + SIGTERM: a task that caught the time limit's SIGTERM and
    // exited by it.
    return how == "Terminated" || how == "Killed" || how == "Exited with exit code 143" ||
           how.rfind("Killed", 0) == 0 || how.rfind("Cancelled", 0) == 0 ||
           how.rfind("Terminated", 0) == 0;
}

// allocation is the id of the allocation this program runs in, "" outside
// one: srun then makes a step of it.
std::string allocation()
{
    const char *job = std::getenv("SLURM_JOB_ID");
    return job != nullptr ? job : "";
}

// allocationnodes takes every node of the allocation this program runs in.
bool allocationnodes(RunOptions &options)
{
    const char *list = std::getenv("SLURM_JOB_NODELIST");
    const char *count = std::getenv("SLURM_JOB_NUM_NODES");
    const std::uint64_t n = wholedecimal(count != nullptr ? count : "", 100000).value_or(0);
    if (list == nullptr || *list == '\0' || n == 0) {
        complain("--all: the allocation does not name its nodes (SLURM_JOB_NODELIST and "
                 "SLURM_JOB_NUM_NODES)");
        return false;
    }
    options.nodelist = list;
    options.nodes = static_cast<int>(n);
    return true;
}

// takeall asks Slurm for every node of the partition and takes those that
// can run now, keeping the others as not calibrated; inside an allocation
// it takes the allocation's nodes. However many the nodes, srun gets them
// in a node file of folder. False, with the message said, when there is
// none.
bool takeall(RunOptions &options, std::vector<NodeState> &notcalibrated, TempFolder &folder)
{
    if (!allocation().empty())
        return allocationnodes(options);
    std::string fault;
    const auto nodes = sinfonodes(options.partition, std::nullopt, fault);
    if (!nodes) {
        complain("--all: cannot ask Slurm for the nodes: " +
                 (unreachable(fault) ? unreachabletext(fault) : fault));
        return false;
    }
    std::string list;
    int count = 0;
    for (const NodeState &n : *nodes) {
        if (usable(n)) {
            list += n.node + "\n";
            count++;
        } else {
            notcalibrated.push_back(n);
        }
    }
    if (count == 0) {
        complain("--all: no node" +
                 (options.partition ? " of partition " + display::visible(*options.partition)
                                    : std::string()) +
                 " can run now; " + unavailable(options));
        return false;
    }
    options.nodefile = folder.write("nodes", list);
    options.nodes = count;
    return true;
}

// jobtext names what srun ran: "job 8", or inside an allocation "step 8.1
// of job 8".
std::string jobtext(const Collector &collector, bool inside)
{
    std::string job = collector.job ? "job " + std::to_string(*collector.job) : "the job";
    if (!inside)
        return job;
    return collector.step.empty() ? "a step of " + job : "step " + collector.step + " of " + job;
}

// lookedat says what the last look at the job (or step) found, when it is
// worth a word; "" when it had ended.
std::string lookedat(Left left, const std::string &unreachable, const std::string &target,
                     const std::string &job)
{
    switch (left) {
    case Left::nothing:
        return "";
    case Left::cancelled:
        return job + " was still there after srun ended: it is cancelled";
    case Left::unknown:
        return (unreachable.empty() ? std::string("it was not looked at again")
                                    : unreachabletext(unreachable)) +
               ": " + job + " may still be there; cancel it with 'scancel " + target +
               "' once the controller answers";
    }
    return "";
}

// ending is the one reader of srun's run: it says how the run ended, and
// whether the nodes' lines came to be summarised.
Ending ending(const SrunRun &s, const Collector &collector, const RunOptions &options,
              const RunRequest &request)
{
    const bool inside = !allocation().empty();
    const std::string job = jobtext(collector, inside);
    // named: srun named what a cancel would end, the job or the step.
    const bool named = inside ? !collector.step.empty() : collector.job.has_value();
    // Cancelled only when the controller took a cancel, or the last look
    // saw it end; else the last look's words name it to cancel.
    const bool cancelled = named && s.left != Left::unknown;
    Ending e;
    e.after = lookedat(s.left, s.unreachable, s.target, job);
    e.outcome = EXIT_FAILURE;
    if (!s.started) {
        e.before = s.fault;
    } else if (s.stopsignal != 0) {
        const std::string what =
            !named
                ? "srun is stopped before Slurm gave it " + std::string(inside ? "a step" : "a job")
            : cancelled ? job + " is cancelled" + (inside ? ", the allocation kept" : "")
                        : "srun is stopped";
        e.outcome = stops::Outcome::stopped(s.stopsignal);
        e.before = "stopped by signal " + std::to_string(s.stopsignal) + "; " + what + "; ";
        e.oneline = true;
    } else if (!s.never.empty()) {
        e.before = "Slurm can never run this request (" + job +
                   " pending: " + display::visible(s.never) + "); it is cancelled";
    } else if (s.waitedout) {
        const std::string why = !collector.job      ? "srun named no job"
                                : !s.reason.empty() ? display::visible(s.reason)
                                : inside            ? "Slurm had not made it yet"
                                                    : "no reason given";
        // With no controller to answer, nothing could be cancelled: the
        // last look says so.
        e.before = "gave up after waiting " + minutestext(*request.waitminutes) + " min for " +
                   job + " (" + why + "); " + (cancelled ? "it is cancelled" : "srun is stopped");
        if (inside)
            e.before += ", the allocation kept";
        else if (collector.job && s.unreachable.empty())
            e.before += "; " + unavailable(options);
    } else if (s.status != 0 && collector.nodelines() == 0 && collector.news.ends.empty()) {
        const std::string said =
            collector.lastsrunerror.empty() ? "" : ": " + display::visible(collector.lastsrunerror);
        e.before = s.signal != 0 ? "srun was killed by signal " + std::to_string(s.signal) + " (" +
                                       strsignal(s.signal) + ")" + said
                                 : "srun failed (status " + std::to_string(s.status) + ")" + said;
    } else {
        // The nodes' lines are summarised; a job that may still be there
        // fails the run all the same.
        e.summarized = true;
        e.outcome = s.left == Left::unknown ? EXIT_FAILURE : EXIT_SUCCESS;
    }
    return e;
}

// silentnodes is the node of each task, one a node in order, that a task
// srun did not name is given: outside an allocation the job's, as srun named
// them; inside one the step's, from the allocation's and those asked for.
std::vector<std::string> silentnodes(const Collector &collector, const RunOptions &options)
{
    if (allocation().empty()) {
        auto names = collector.nodelist.empty() ? std::nullopt : hostnames(collector.nodelist);
        if (!names || static_cast<int>(names->size()) != collector.asked)
            return {};
        return *names;
    }
    const char *list = std::getenv("SLURM_JOB_NODELIST");
    const auto whole = hostnames(list != nullptr ? list : "");
    if (!whole)
        return {};
    const auto asked = options.nodelist ? hostnames(*options.nodelist) : std::nullopt;
    if (options.nodelist && !asked)
        return {};
    return stepnodes(*whole, asked, collector.asked);
}

// writesilent names the node of each task that srun did not name, marks the
// tasks the time limit ended, and writes each task of those asked for that
// printed no line to the raw file, once srun has named the job or a task.
void writesilent(Collector &collector, const RunOptions &options)
{
    TaskNews &news = collector.news;
    if (static_cast<int>(news.nodes.size()) < collector.asked) {
        const std::vector<std::string> names = silentnodes(collector, options);
        for (std::size_t t = 0; t < names.size(); t++)
            news.nodes.emplace(static_cast<int>(t), names[t]);
    }
    const std::string timedout = "timed out after " + std::to_string(options.timelimit) + " min (";
    if (collector.timelimit)
        for (auto &[task, how] : news.ends)
            if (collector.reported.count(task) == 0 && endedbysignal(how)) {
                how.insert(0, timedout);
                how += ")";
            }
    // An srun that named no job and started no task ran none of them.
    const bool ran = collector.job || !news.nodes.empty() || !news.ends.empty();
    for (const Silent &s : silenttasks(ran ? collector.asked : 0, news))
        collector.writeraw(nolinetext(s.node, s.task, s.why));
}

// countnodes sets how many nodes, and so tasks, the run asks for, when
// --all has not: the nodes of --nodelist, or inside an allocation with
// neither option all of its nodes. False, with the message said, when the
// node list cannot be read.
bool countnodes(RunOptions &options)
{
    if (options.nodes)
        return true;
    if (!options.nodelist)
        return allocationnodes(options);
    const auto names = hostnames(*options.nodelist);
    if (!names || names->empty()) {
        complain("--nodelist: Slurm cannot read the node list " +
                 display::visible(*options.nodelist));
        return false;
    }
    options.nodes = static_cast<int>(names->size());
    return true;
}

// insidestep says, in a run started inside a step, that the run is a step
// of its own, of the nodes and tasks it counted, not those of that step
// (which srun would take from the environment).
void insidestep(const RunOptions &options)
{
    const char *step = std::getenv("SLURM_STEP_ID");
    if (step == nullptr || allocation().empty())
        return;
    const char *tasks = std::getenv("SLURM_STEP_NUM_TASKS");
    complain("inside step " + display::visible(allocation() + "." + step) +
             ": the run is a step of its own, of " + std::to_string(*options.nodes) +
             " nodes and as many tasks, not those of that step" +
             (tasks != nullptr ? " (SLURM_STEP_NUM_TASKS=" + display::visible(tasks) + ")"
                               : std::string()));
}

Watch watchfor(const RunOptions &options, const RunRequest &request)
{
    Watch watch;
    if (request.waitminutes)
        watch.wait = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::duration<double, std::ratio<60>>(*request.waitminutes));
    watch.progress = isatty(STDERR_FILENO) == 1;
    watch.timelimit = options.timelimit;
    watch.inside = !allocation().empty();
    return watch;
}

class SlurmEngine : public Engine {
  public:
    std::string client() const override { return "srun"; }

    std::string refused(const RunOptions &options, const RunRequest &request) const override
    {
        if (!options.hosts.empty() || options.queue)
            return "--hosts and --queue are Grid Engine's: Slurm takes --nodelist and --partition";
        if (request.all && (options.nodes || options.nodelist))
            return "--all takes every node: it goes with neither --nodes nor --nodelist";
        if (!request.all && !options.nodes && !options.nodelist && allocation().empty())
            return "say which nodes: --nodes N, --nodelist LIST or --all (inside an "
                   "allocation, all of its nodes are the default)";
        return "";
    }

    bool choose(RunOptions &options, const RunRequest &request,
                std::vector<Uncalibrated> &notcalibrated) override
    {
        std::vector<NodeState> absent;
        if (request.all ? !takeall(options, absent, folder_.emplace()) : !countnodes(options))
            return false;
        for (NodeState &n : absent)
            notcalibrated.push_back({std::move(n.node), std::move(n.state), std::move(n.reason)});
        insidestep(options);
        return true;
    }

    Ending run(Collector &collector, const RunOptions &options, const RunRequest &request) override
    {
        Ending e = ending(runsrun(srunargv(options), collector, watchfor(options, request)),
                          collector, options, request);
        if (e.summarized)
            writesilent(collector, options);
        return e;
    }

  private:
    // folder_ holds the node file of --all for as long as the run lasts.
    std::optional<TempFolder> folder_;
};

}  // namespace

std::unique_ptr<Engine> slurmengine()
{
    return std::make_unique<SlurmEngine>();
}

}  // namespace speedgauge::fleet
