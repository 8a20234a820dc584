#include "fleet/slurm/engine.hpp"

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "common/display.hpp"
#include "common/numbers.hpp"
#include "common/tempfolder.hpp"
#include "fleet/slurm/commands.hpp"
#include "fleet/slurm/launch.hpp"
#include "fleet/slurm/output.hpp"

namespace speedgauge::fleet::slurm {

namespace {

using Clock = process::Clock;

std::string nodestate(const NodeState &n)
{
    return display::visible(n.node) + " " + display::visible(n.state) +
           (n.reason.empty() ? "" : " (" + display::visible(n.reason) + ")");
}

std::string unreachabletext(const std::string &why)
{
    return "the controller cannot be reached (" + display::visible(why) + ")";
}

// allocation is the id of the allocation this program runs in, "" outside
// one: srun then makes a step of it.
std::string allocation()
{
    const char *job = std::getenv("SLURM_JOB_ID");
    return job != nullptr ? job : "";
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

// boundby is a command's bound within what is left until by.
Clock::duration boundby(Clock::time_point by)
{
    const auto now = Clock::now();
    if (by == Clock::time_point::max())
        return QUERY_BOUND;
    return std::max<Clock::duration>(by - now, std::chrono::seconds(1));
}

class SlurmEngine : public Engine {
  public:
    explicit SlurmEngine(Options options)
        : options_(std::move(options)), inside_(!allocation().empty())
    {
    }

    Naming naming() const override
    {
        return {"srun",
                "Slurm",
                "the controller",
                inside_ ? "step" : "job",
                "cancel",
                "cancelled",
                true,
                inside_ ? ", the allocation kept" : ""};
    }

    Chosen choose(const RunRequest &request) override;
    std::string start(Gathering &gathering, const RunRequest &request,
                      const Asking &asking) override;

    // children: srun, for as long as it runs or its outputs are open: what
    // it printed before its end is read to the last byte.
    std::vector<process::Child *> children() override
    {
        if (srun_.started() && (!srun_.ended() || srun_.outputsopen()))
            return {&srun_};
        return {};
    }

    Look look(const Asking &asking, bool reasons) override;
    std::string end(const std::vector<int> &tasks, Why why, const Asking &asking) override;
    void finish() override { closeoutput(); }
    Held held(const Asking &asking) override;

    std::string named(const std::vector<std::string> &ids) const override
    {
        const SrunState *s = output_ ? &output_->state() : nullptr;
        const std::string job =
            s != nullptr && s->job ? "job " + std::to_string(*s->job) : "the job";
        if (!inside_)
            return ids.empty() ? "the job" : "job " + ids.front();
        return ids.empty() ? "a step of " + job : "step " + ids.front() + " of " + job;
    }

    std::string byhand(const std::vector<std::string> &ids) const override
    {
        std::string command = "scancel";
        for (const std::string &id : ids)
            command += " " + id;
        return command;
    }

    std::string unavailable(const Asking &asking) override;

  private:
    // target is what a cancel ends and the last look looks at: the job, or
    // inside an allocation the step; "" while srun has not named it.
    std::string target() const;
    bool begun() const;
    void closeoutput();
    bool takeall(Chosen &chosen);
    bool allocationnodes(Chosen &chosen);
    bool countnodes(const RunRequest &request, Chosen &chosen);
    void namesilent();

    Options options_;
    bool inside_;
    int nodes_ = 0;
    std::optional<std::string> nodefile_;
    // folder_ holds the node file of --all for as long as the run lasts.
    std::optional<TempFolder> folder_;
    int timelimit_ = 0;
    Gathering *gathering_ = nullptr;
    std::optional<SrunOutput> output_;
    process::Child srun_;
    bool closed_ = false;
    // The run's end asked for: srun told, the target cancelled, srun's
    // group killed.
    bool ending_ = false;
    std::string cancelled_;
    std::string reason_;  // Slurm's last pending reason of the job
};

// unavailable names the nodes that Slurm cannot run on now, of the
// partition or of the node list asked for.
std::string SlurmEngine::unavailable(const Asking &)
{
    if (inside_)
        return "";
    std::string fault;
    const auto nodes = sinfonodes(options_.partition, options_.nodelist, fault);
    if (!nodes)
        return unreachable(fault) ? unreachabletext(fault)
                                  : "sinfo could not say which nodes are unavailable: " + fault;
    std::string list;
    for (const NodeState &n : *nodes)
        if (!usable(n))
            list += (list.empty() ? "" : ", ") + nodestate(n);
    return list.empty() ? "sinfo shows no node unavailable" : "unavailable: " + list;
}

// allocationnodes takes every node of the allocation this program runs in.
bool SlurmEngine::allocationnodes(Chosen &chosen)
{
    const char *list = std::getenv("SLURM_JOB_NODELIST");
    const char *count = std::getenv("SLURM_JOB_NUM_NODES");
    const std::uint64_t n = wholedecimal(count != nullptr ? count : "", 100000).value_or(0);
    if (list == nullptr || *list == '\0' || n == 0) {
        chosen.fault = "--all: the allocation does not name its nodes (SLURM_JOB_NODELIST and "
                       "SLURM_JOB_NUM_NODES)";
        return false;
    }
    options_.nodelist = list;
    nodes_ = static_cast<int>(n);
    return true;
}

// takeall asks Slurm for every node of the partition and takes those that
// can run now, keeping the others as not calibrated; inside an allocation
// it takes the allocation's nodes. However many the nodes, srun gets them
// in a node file.
bool SlurmEngine::takeall(Chosen &chosen)
{
    if (inside_)
        return allocationnodes(chosen);
    std::string fault;
    const auto nodes = sinfonodes(options_.partition, std::nullopt, fault);
    if (!nodes) {
        chosen.fault = "--all: cannot ask Slurm for the nodes: " +
                       (unreachable(fault) ? unreachabletext(fault) : fault);
        return false;
    }
    std::string list;
    int count = 0;
    for (const NodeState &n : *nodes) {
        if (usable(n)) {
            list += n.node + "\n";
            count++;
        } else {
            chosen.notcalibrated.push_back({n.node, n.state, n.reason});
        }
    }
    if (count == 0) {
        chosen.fault =
            "--all: no node" +
            (options_.partition ? " of partition " + display::visible(*options_.partition)
                                : std::string()) +
            " can run now; " + unavailable({});
        return false;
    }
    nodefile_ = folder_.emplace().write("nodes", list);
    nodes_ = count;
    return true;
}

// countnodes counts the nodes, and so tasks, of --nodes or --nodelist, or
// inside an allocation with neither option all of its nodes.
bool SlurmEngine::countnodes(const RunRequest &request, Chosen &chosen)
{
    if (request.nodes) {
        nodes_ = *request.nodes;
        return true;
    }
    if (!options_.nodelist)
        return allocationnodes(chosen);
    const auto names = hostnames(*options_.nodelist);
    if (!names || names->empty()) {
        chosen.fault =
            "--nodelist: Slurm cannot read the node list " + display::visible(*options_.nodelist);
        return false;
    }
    nodes_ = static_cast<int>(names->size());
    return true;
}

Chosen SlurmEngine::choose(const RunRequest &request)
{
    Chosen chosen;
    if (request.all ? !takeall(chosen) : !countnodes(request, chosen))
        return chosen;
    chosen.tasks = nodes_;
    // Inside a step, the run is a step of its own, of the nodes and tasks it
    // counted, not those of that step (which srun would take from the
    // environment).
    const char *step = std::getenv("SLURM_STEP_ID");
    if (step != nullptr && inside_) {
        const char *tasks = std::getenv("SLURM_STEP_NUM_TASKS");
        chosen.notes.push_back("inside step " + display::visible(allocation() + "." + step) +
                               ": the run is a step of its own, of " + std::to_string(nodes_) +
                               " nodes and as many tasks, not those of that step" +
                               (tasks != nullptr
                                    ? " (SLURM_STEP_NUM_TASKS=" + display::visible(tasks) + ")"
                                    : std::string()));
    }
    return chosen;
}

std::string SlurmEngine::start(Gathering &gathering, const RunRequest &request, const Asking &)
{
    gathering_ = &gathering;
    timelimit_ = request.timelimit;
    output_.emplace(gathering);
    SrunJob job;
    job.partition = options_.partition;
    job.nodes = nodes_;
    job.nodelist = options_.nodelist;
    job.nodefile = nodefile_;
    job.broadcast = options_.broadcast;
    job.report = request.report;
    job.reportargs = request.reportargs;
    job.timelimit = request.timelimit;
    const std::vector<std::string> argv = srunargv(job);
    // srun gets SIGTERM should this program die, which makes it cancel the
    // job, or end its step.
    process::Setup setup;
    setup.deathsignal = SIGTERM;
    srun_ = process::start(argv, setup);
    if (!srun_.started())
        return srun_.error() == ENOENT
                   ? "cannot run " + argv[0] +
                         ": it is not installed or not in PATH (is this a Slurm cluster?)"
                   : "cannot run " + argv[0] + ": " + std::strerror(srun_.error());
    SrunOutput &output = *output_;
    srun_.onout([&output](std::string_view data) { output.out(data); });
    srun_.onerr([&output](std::string_view data) { output.err(data); });
    return "";
}

std::string SlurmEngine::target() const
{
    if (!output_)
        return "";
    const SrunState &s = output_->state();
    if (inside_)
        return s.step;
    return s.job ? std::to_string(*s.job) : "";
}

bool SlurmEngine::begun() const
{
    const SrunState &s = output_->state();
    return inside_ ? !s.step.empty() : s.allocated;
}

// namesilent names the node of each task that srun did not name, once srun
// has gone: outside an allocation the job's, as srun named them; inside one
// the step's, from the allocation's and those asked for.
void SlurmEngine::namesilent()
{
    const int tasks = gathering_->tasks();
    bool named = true;
    for (int t = 0; t < tasks; t++)
        named = named && !gathering_->nodeof(t).empty();
    if (named)
        return;
    std::vector<std::string> names;
    if (!inside_) {
        const std::string &list = output_->state().nodelist;
        const auto all = list.empty() ? std::nullopt : hostnames(list);
        if (all && static_cast<int>(all->size()) == tasks)
            names = *all;
    } else {
        const char *list = std::getenv("SLURM_JOB_NODELIST");
        const auto whole = hostnames(list != nullptr ? list : "");
        const auto asked = options_.nodelist ? hostnames(*options_.nodelist) : std::nullopt;
        if (whole && (!options_.nodelist || asked))
            names = stepnodes(*whole, asked, tasks);
    }
    for (std::size_t t = 0; t < names.size(); t++)
        if (gathering_->nodeof(static_cast<int>(t)).empty())
            gathering_->node(static_cast<int>(t), names[t]);
}

void SlurmEngine::closeoutput()
{
    if (closed_ || !output_)
        return;
    closed_ = true;
    output_->close();
}

Look SlurmEngine::look(const Asking &asking, bool)
{
    Look look;
    const int tasks = gathering_ != nullptr ? gathering_->tasks() : 0;
    look.tasks.resize(static_cast<std::size_t>(std::max(0, tasks)));
    if (!srun_.started()) {
        for (TaskLook &t : look.tasks)
            t.phase = Phase::ended;
        return look;
    }
    srun_.reap();
    const bool gone = srun_.ended() && !srun_.outputsopen();
    if (gone && !closed_) {
        closeoutput();
        namesilent();
    }
    const SrunState &s = output_->state();
    // A job that waits is asked of Slurm for why, and a reason that can
    // never clear ends it. srun itself says the rest.
    if (!gone && !ending_ && !inside_ && s.job && s.queued && !begun()) {
        const JobState job = jobstate(target(), asking.also, boundby(asking.by));
        if (job.interrupted) {
            look.interrupted = true;
            return look;
        }
        look.unreachable = job.unreachable;
        if (job.unreachable.empty() && job.state == "PENDING")
            reason_ = job.reason;
    }
    // A cancel asked before srun named what to cancel is made once it has.
    if (ending_ && !target().empty() && target() != cancelled_ && !gone) {
        cancelled_ = target();
        scancel(cancelled_, {asking.also.drained, nullptr}, boundby(asking.by));
    }
    const std::string id = target();
    const std::string timedout = "timed out after " + std::to_string(timelimit_) + " min (";
    for (int t = 0; t < tasks; t++) {
        TaskLook &task = look.tasks[static_cast<std::size_t>(t)];
        // srun named no job: a task of it ran nothing. Inside an allocation
        // the step is named at the launch.
        task.id = id;
        // A task srun said ended may still have output on the way: the
        // tasks end with srun.
        const auto end = s.ends.find(t);
        if (gone) {
            task.phase = Phase::ended;
            std::string how = end != s.ends.end() ? end->second : "";
            if (!how.empty() && s.timelimit && gathering_->reported().count(t) == 0 &&
                endedbysignal(how)) {
                how.insert(0, timedout);
                how += ")";
            }
            task.reason = how;
        } else if (begun()) {
            task.phase = Phase::running;
        } else {
            task.queued = s.queued || !s.stepwaits.empty();
            task.reason = inside_ ? s.stepwaits : reason_;
            task.never = !inside_ && neverreason(reason_);
        }
    }
    if (gone && srun_.status() != 0 && s.ends.empty()) {
        const std::string said = s.lasterror.empty() ? "" : ": " + display::visible(s.lasterror);
        const int signal = srun_.termsignal();
        look.failed = signal != 0
                          ? "srun was killed by signal " + std::to_string(signal) + " (" +
                                strsignal(signal) + ")" + said
                          : "srun failed (status " + std::to_string(srun_.status()) + ")" + said;
    }
    return look;
}

std::string SlurmEngine::end(const std::vector<int> &, Why why, const Asking &asking)
{
    if (why == Why::hard) {
        srun_.signal(SIGKILL);
        return "";
    }
    // scancel's fault of a job that has gone is no controller away.
    const auto away = [](const std::string &fault) { return unreachable(fault) ? fault : ""; };
    if (why == Why::leftover) {
        const std::string what = target();
        return what.empty() ? "" : away(scancel(what, asking.also, boundby(asking.by)));
    }
    // The tasks are one step of srun's: ending some ends them all. srun is
    // told first, and what it runs cancelled as soon as it is named.
    if (!ending_) {
        ending_ = true;
        srun_.signalleader(SIGTERM);
    }
    const std::string what = target();
    if (what.empty() || what == cancelled_)
        return "";
    cancelled_ = what;
    // The cancel drains srun's outputs while it runs, and no stop cuts it
    // short.
    return away(scancel(what, {asking.also.drained, nullptr}, boundby(asking.by)));
}

Held SlurmEngine::held(const Asking &asking)
{
    Held held;
    const std::string what = target();
    if (what.empty())
        return held;
    const JobState state = inside_ ? stepstate(what, asking.also, boundby(asking.by))
                                   : jobstate(what, asking.also, boundby(asking.by));
    if (state.interrupted) {
        held.interrupted = true;
        held.ids = {what};
        return held;
    }
    // Slurm cannot be asked at all (no squeue, no configuration): there is
    // nothing to look at.
    if (nolongerholds(state) || (state.unreachable.empty() && state.state.empty()))
        return held;
    held.ids = {what};
    held.unreachable = state.unreachable;
    return held;
}

std::optional<std::string> single(const EngineArgs &args, const std::string &name)
{
    const auto found = args.find(name);
    if (found == args.end() || found->second.empty())
        return std::nullopt;
    return found->second.back();
}

// make makes the engine of its options' values, or says why they do not fit
// the request.
std::unique_ptr<Engine> make(const EngineArgs &args, const RunRequest &request,
                             std::string &refused)
{
    Options o;
    o.partition = single(args, "--partition");
    o.nodelist = single(args, "--nodelist");
    o.broadcast = args.count("--broadcast") != 0;
    if (request.all && (request.nodes || o.nodelist))
        refused = "--all takes every node: it goes with neither --nodes nor --nodelist";
    else if (!request.all && !request.nodes && !o.nodelist && allocation().empty())
        refused = "say which nodes: --nodes N, --nodelist LIST or --all (inside an "
                  "allocation, all of its nodes are the default)";
    if (!refused.empty())
        return nullptr;
    return std::make_unique<SlurmEngine>(std::move(o));
}

}  // namespace

EngineKind kind()
{
    return {"slurm",
            "Slurm",
            {{"--nodelist", "LIST", "Run on these nodes, a Slurm host list", false, {"--nodes"}},
             {"--partition", "P", "The Slurm partition"},
             {"--broadcast", "",
              "Have Slurm copy the report program to each node first (srun --bcast)"}},
            [] { return !allocation().empty(); },
            make};
}

}  // namespace speedgauge::fleet::slurm
