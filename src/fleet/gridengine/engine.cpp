#include "fleet/gridengine/engine.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <set>

#include "common/display.hpp"
#include "common/lines.hpp"
#include "common/names.hpp"
#include "common/nodeset.hpp"
#include "fleet/gridengine/commands.hpp"
#include "fleet/gridengine/launch.hpp"
#include "fleet/gridengine/output.hpp"
#include "process/watchdog.hpp"

namespace speedgauge::fleet::gridengine {

namespace {

using Clock = process::Clock;

// ACCOUNTING is how long a job that has left qstat is asked of qacct, which
// has it once the qmaster has written its record.
constexpr auto ACCOUNTING = std::chrono::seconds(10);

// plainname tells whether a host or queue name can stand in a command and
// a file's name as it is.
bool plainname(std::string_view name)
{
    return !name.empty() && name.size() <= 255 && name.front() != '-' && name.front() != '.' &&
           namechars(name);
}

// insidejob is the number of the Grid Engine job this program runs in, ""
// outside one.
std::string insidejob()
{
    const char *job = std::getenv("JOB_ID");
    const char *hostfile = std::getenv("PE_HOSTFILE");
    return job != nullptr && hostfile != nullptr ? job : "";
}

// hostsfile reads PE_HOSTFILE: "HOST SLOTS QUEUE PROCESSORS" a line.
std::vector<std::string> hostsfile(const std::string &path, std::string &fault)
{
    std::vector<std::string> hosts;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        fault = "cannot read PE_HOSTFILE " + path + ": " + std::strerror(errno);
        return hosts;
    }
    std::string text;
    char buffer[4096];
    ssize_t n = 0;
    while (text.size() < (std::size_t{16} << 20) && (n = read(fd, buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<std::size_t>(n));
    close(fd);
    std::set<std::string> seen;
    alllines(text, [&](std::string_view line) {
        line = trimmed(line);
        std::string host(line.substr(0, line.find_first_of(" \t")));
        if (!host.empty() && seen.insert(host).second)
            hosts.push_back(std::move(host));
    });
    return hosts;
}

// boundby is a question's bound within what is left until by.
Clock::duration boundby(Clock::time_point by)
{
    if (by == Clock::time_point::max())
        return ASK_BOUND;
    return std::clamp<Clock::duration>(by - Clock::now(), std::chrono::seconds(1), ASK_BOUND);
}

// A task: the job of one host, and what has been read of its files.
struct Task {
    std::string host;
    JobFiles files;
    std::string exclusive;  // the resource that gives the job its host alone, "" for none
    std::optional<long> job;
    bool started = false;  // Grid Engine has run it
    bool deleted = false;  // the fleet deleted it
    bool gone = false;     // it has left qstat
    std::optional<Clock::time_point> leftat;
    TaskLook seen;      // as the last look saw it
    std::string waits;  // why it waits, as qstat -j last said
};

class GridEngine : public Engine {
  public:
    explicit GridEngine(Options options) : options_(std::move(options)) {}
    ~GridEngine() override;
    GridEngine(const GridEngine &) = delete;
    GridEngine &operator=(const GridEngine &) = delete;

    Naming naming() const override
    {
        return {"qsub", "Grid Engine", "the qmaster", "job", "delete", "deleted", false};
    }
    Chosen choose(const RunRequest &request) override;
    std::string start(Gathering &gathering, const RunRequest &request,
                      const Asking &asking) override;
    std::vector<process::Child *> children() override { return {}; }
    Look look(const Asking &asking, bool reasons) override;
    std::string end(const std::vector<int> &tasks, Why why, const Asking &asking) override;
    void finish() override
    {
        for (std::size_t t = 0; t < tasks_.size(); t++)
            tasks_[t].files.read(*gathering_, static_cast<int>(t), true);
    }
    Held held(const Asking &asking) override;

    std::string named(const std::vector<std::string> &ids) const override
    {
        if (ids.empty())
            return "the jobs";
        std::string text = ids.size() == 1 ? "job" : "jobs";
        for (const std::string &id : ids)
            text += " " + id;
        return text;
    }
    std::string byhand(const std::vector<std::string> &ids) const override
    {
        std::string command = "qdel";
        for (const std::string &id : ids)
            command += " " + id;
        return command;
    }
    std::string unavailable(const Asking &) override { return ""; }

  private:
    void account(std::size_t t, const Asking &asking);
    std::string deletejobs(const std::vector<std::size_t> &which, const Asking &asking);

    Options options_;
    std::vector<Task> tasks_;
    std::string folder_;
    Gathering *gathering_ = nullptr;
    int timelimit_ = 0;
    bool submitting_ = true;
    std::optional<process::Watchdog> watchdog_;
};

Chosen GridEngine::choose(const RunRequest &request)
{
    Chosen chosen;
    const std::string &queue = options_.queue;
    std::vector<std::string> asked = options_.hosts;
    if (asked.empty() && !request.all && !request.nodes) {
        std::string fault;
        const char *file = std::getenv("PE_HOSTFILE");
        asked = hostsfile(file != nullptr ? file : "", fault);
        if (asked.empty()) {
            chosen.fault = "inside Grid Engine job " + display::visible(insidejob()) + ": " +
                           (fault.empty() ? "PE_HOSTFILE names no host" : fault);
            return chosen;
        }
    }
    const Asked a = ask({"qstat", "-f", "-q", queue});
    if (!a.ok) {
        chosen.fault =
            "cannot ask Grid Engine for the hosts of queue " + queue + ": " +
            (a.unreachable ? "the qmaster cannot be reached (" + a.fault + ")" : a.fault);
        return chosen;
    }
    const std::vector<QueueHost> hosts = queuehosts(a.out, queue);
    std::vector<std::string> taken;
    std::string unavailable;
    const auto take = [&](const QueueHost &h) {
        if (!plainname(h.host)) {
            chosen.notcalibrated.push_back(
                {h.host, "unnamed",
                 "its name cannot stand in a command or a file's name as it is"});
        } else if (const std::string words = statewords(h.states); words.empty()) {
            taken.push_back(h.host);
        } else {
            chosen.notcalibrated.push_back(
                {h.host, words,
                 "queue instance " + queue + "@" + h.host + " in state " + h.states});
            unavailable += (unavailable.empty() ? "" : ", ") + h.host + " " + words;
        }
    };
    if (!asked.empty()) {
        for (const std::string &host : asked) {
            const auto found = std::find_if(hosts.begin(), hosts.end(),
                                            [&](const QueueHost &h) { return h.host == host; });
            if (found == hosts.end()) {
                chosen.fault = "host " + host;
                chosen.fault += " is not a host of queue " + queue;
                return chosen;
            }
            take(*found);
        }
    } else {
        for (const QueueHost &h : hosts)
            if (!request.nodes || static_cast<int>(taken.size()) < *request.nodes)
                take(h);
        if (request.nodes && static_cast<int>(taken.size()) < *request.nodes) {
            chosen.fault = "--nodes " + std::to_string(*request.nodes) + ": queue " + queue +
                           " has " + std::to_string(taken.size()) + " hosts that can run now" +
                           (unavailable.empty() ? std::string() : "; unavailable: " + unavailable);
            return chosen;
        }
        // Of --nodes, the hosts that cannot run now are passed over, not named.
        if (request.nodes)
            chosen.notcalibrated.clear();
    }
    if (taken.empty()) {
        chosen.fault = "no host of queue " + queue + " can run now" +
                       (unavailable.empty() ? std::string() : "; unavailable: " + unavailable);
        return chosen;
    }
    // Each job has its host to itself where the host has the cluster's
    // exclusive resource; never inside a job, which holds a slot of them.
    const Asked complexes = ask({"qconf", "-sc"});
    const std::string exclusive =
        complexes.ok && insidejob().empty() ? exclusiveresource(complexes.out) : "";
    std::set<std::string> alone;
    if (!exclusive.empty()) {
        const Asked listed = ask({"qhost", "-F", exclusive});
        if (listed.ok)
            alone = exclusivehosts(listed.out, exclusive);
    }
    tasks_.resize(taken.size());
    for (std::size_t t = 0; t < taken.size(); t++) {
        tasks_[t].host = taken[t];
        if (alone.count(taken[t]) != 0)
            tasks_[t].exclusive = exclusive;
    }
    chosen.tasks = static_cast<int>(taken.size());
    return chosen;
}

std::string GridEngine::start(Gathering &gathering, const RunRequest &request, const Asking &asking)
{
    gathering_ = &gathering;
    timelimit_ = request.timelimit;
    for (std::size_t t = 0; t < tasks_.size(); t++)
        gathering.node(static_cast<int>(t), tasks_[t].host);
    // The tasks' files go beside the raw file, absolute, for the hosts to
    // write where this program reads.
    const std::string &raw = gathering.rawname();
    const std::size_t slash = raw.rfind('/');
    char *real =
        realpath(slash == std::string::npos ? "." : raw.substr(0, slash + 1).c_str(), nullptr);
    if (real == nullptr)
        return std::string("cannot find the raw file's folder: ") + std::strerror(errno);
    folder_ =
        std::string(real) + "/" + raw.substr(slash == std::string::npos ? 0 : slash + 1) + ".tasks";
    std::free(real);
    // qsub reads ',' and ':' in a path of -o as its own, and puts values
    // for '$' names.
    if (folder_.find_first_of(",:$\n") != std::string::npos)
        return "the tasks' folder " + folder_ +
               " has a ',', ':', '$' or newline, which qsub reads as its own in the paths of "
               "-o and -e: name an --output without them, in a folder without them";
    if (mkdir(folder_.c_str(), 0755) != 0) {
        std::string fault =
            "cannot make the folder of the tasks' files " + folder_ + ": " + std::strerror(errno);
        folder_.clear();
        return fault;
    }
    // Should this program be killed, the watchdog deletes the jobs.
    watchdog_.emplace(std::vector<std::string>{"qdel"});
    for (Task &task : tasks_)
        task.files =
            JobFiles(folder_ + "/" + task.host + ".out", folder_ + "/" + task.host + ".err");
    for (std::size_t t = 0; t < tasks_.size(); t++) {
        Task &task = tasks_[t];
        TaskJob job;
        job.queue = options_.queue;
        job.host = task.host;
        job.folder = folder_;
        job.out = task.files.out();
        job.err = task.files.err();
        job.timelimit = request.timelimit;
        job.exclusive = task.exclusive;
        job.report = request.report;
        job.reportargs = request.reportargs;
        const Asked a = ask(qsubargv(job), asking.also);
        if (a.interrupted)
            break;
        const auto id = a.ok ? jobid(a.out) : std::nullopt;
        // What qsub says of a job it takes (a warning) is said once for
        // all the jobs that it says it of.
        if (id && !a.error.empty())
            gathering.clientsaid(a.error, Gathering::Said::collapsed, static_cast<int>(t));
        if (!id) {
            submitting_ = false;
            return "qsub could not submit the job of " + display::visible(task.host) +
                   (a.ok            ? " (it named no job: " + std::string(trimmed(a.out)) + ")"
                    : a.unreachable ? ": the qmaster cannot be reached (" + a.fault + ")"
                                    : " (" + a.fault + ")");
        }
        task.job = id;
        watchdog_->tell(std::to_string(*id));
    }
    submitting_ = false;
    return "";
}

// account says how a job that has left qstat ended, once its files are
// read to their end. A job the fleet deleted ends by the fleet's reason,
// and a task that printed lines needs no word of its end: qacct, which
// reads the whole accounting file, is asked only of the others, for a
// while.
void GridEngine::account(std::size_t t, const Asking &asking)
{
    Task &task = tasks_[t];
    task.files.read(*gathering_, static_cast<int>(t), true);
    if (task.deleted || gathering_->lines(static_cast<int>(t)) != 0) {
        task.seen.phase = Phase::ended;
        return;
    }
    const Asked a =
        ask({"qacct", "-j", std::to_string(*task.job)}, asking.also, boundby(asking.by));
    const Accounted got = a.ok ? accounted(a.out) : Accounted{};
    if (!got.known && Clock::now() - *task.leftat < ACCOUNTING && !a.interrupted)
        return;  // asked again at the next look
    task.seen.phase = Phase::ended;
    std::string how = endtext(got, timelimit_);
    if (!got.known && !a.ok)
        how += " (qacct: " + a.fault + ")";
    if (!task.files.outthere() && got.known && got.failed == 0)
        how += "; its output file " + task.files.out() +
               " never came here, which it does when the raw file's folder is not one the "
               "hosts share";
    task.seen.reason = how;
}

Look GridEngine::look(const Asking &asking, bool reasons)
{
    Look look;
    for (std::size_t t = 0; t < tasks_.size(); t++)
        if (!tasks_[t].gone)
            tasks_[t].files.read(*gathering_, static_cast<int>(t), false);
    const Asked a = ask({"qstat"}, asking.also, boundby(asking.by));
    if (a.interrupted) {
        look.interrupted = true;
        return look;
    }
    if (!a.ok) {
        look.unreachable = a.fault;
        for (const Task &task : tasks_)
            look.tasks.push_back(task.seen);
        return look;
    }
    const Clock::time_point now = Clock::now();
    const std::map<long, std::string> states = jobstates(a.out);
    for (std::size_t t = 0; t < tasks_.size(); t++) {
        Task &task = tasks_[t];
        TaskLook &seen = task.seen;
        if (seen.phase == Phase::ended)
            continue;
        // A task whose job was never submitted ran nothing.
        if (!task.job) {
            if (!submitting_)
                seen.phase = Phase::ended;
            continue;
        }
        seen.id = std::to_string(*task.job);
        const auto found = states.find(*task.job);
        if (found == states.end()) {
            task.gone = true;
            if (!task.leftat)
                task.leftat = now;
            account(t, asking);
            continue;
        }
        const std::string &state = found->second;
        if (state.find('E') != std::string::npos) {
            // A job in an error state runs on no host until an
            // administrator clears it.
            if (task.waits.empty()) {
                const Asked why = ask({"qstat", "-j", seen.id}, asking.also, boundby(asking.by));
                task.waits = why.ok ? waitreason(why.out) : "";
            }
            seen.never = true;
            seen.reason = "its job is in an error state (" + state +
                          (task.waits.empty() ? "" : ": " + task.waits) + ")";
            continue;
        }
        if (state.find('r') != std::string::npos || state.find('t') != std::string::npos) {
            task.started = true;
            seen.phase = Phase::running;
            continue;
        }
        if (reasons && !task.deleted) {
            const Asked why = ask({"qstat", "-j", seen.id}, asking.also, boundby(asking.by));
            if (why.ok)
                seen.reason = waitreason(why.out);
        }
    }
    for (const Task &task : tasks_)
        look.tasks.push_back(task.seen);
    return look;
}

std::string GridEngine::deletejobs(const std::vector<std::size_t> &which, const Asking &asking)
{
    std::vector<std::string> argv{"qdel"};
    for (const std::size_t t : which)
        argv.push_back(std::to_string(*tasks_[t].job));
    if (argv.size() == 1)
        return "";
    // The stop has been taken by now: a second one does not cut the delete
    // short.
    const Asked a = ask(argv, {asking.also.drained, nullptr}, boundby(asking.by));
    for (const std::size_t t : which)
        tasks_[t].deleted = true;
    // qdel fails for a job that left in the meantime: whether the delete
    // was taken is what qstat shows after it.
    return a.unreachable ? a.fault : "";
}

std::string GridEngine::end(const std::vector<int> &which, Why why, const Asking &asking)
{
    // A job Grid Engine was told to delete is gone from it once it can be;
    // there is nothing harder to ask.
    if (why == Why::hard)
        return "";
    std::vector<std::size_t> jobs;
    for (std::size_t t = 0; t < tasks_.size(); t++) {
        const bool asked = why == Why::leftover || std::find(which.begin(), which.end(),
                                                             static_cast<int>(t)) != which.end();
        if (asked && tasks_[t].job && !tasks_[t].gone && !tasks_[t].deleted)
            jobs.push_back(t);
    }
    return deletejobs(jobs, asking);
}

Held GridEngine::held(const Asking &asking)
{
    Held held;
    std::vector<std::string> ours;
    for (const Task &task : tasks_)
        if (task.job && !task.gone)
            ours.push_back(std::to_string(*task.job));
    if (ours.empty())
        return held;
    const Asked a = ask({"qstat"}, asking.also, boundby(asking.by));
    if (a.interrupted) {
        held.interrupted = true;
        held.ids = ours;
        return held;
    }
    if (!a.ok) {
        held.unreachable = a.fault;
        held.ids = ours;
        return held;
    }
    const std::map<long, std::string> states = jobstates(a.out);
    for (Task &task : tasks_) {
        if (!task.job || task.gone)
            continue;
        if (states.count(*task.job) != 0)
            held.ids.push_back(std::to_string(*task.job));
        else
            task.gone = true;
    }
    return held;
}

GridEngine::~GridEngine()
{
    if (!watchdog_)
        return;
    const bool left =
        std::any_of(tasks_.begin(), tasks_.end(), [](const Task &t) { return t.job && !t.gone; });
    // A job that may still run keeps its folder and its watchdog, which
    // deletes it now; the files of the others are in the raw file and
    // RAW.stderr now.
    if (left) {
        watchdog_->abandon();
        return;
    }
    watchdog_->done();
    for (const Task &task : tasks_)
        task.files.remove();
    rmdir(folder_.c_str());
}

// make makes the engine of its options' values, or says why they do not fit
// the request.
std::unique_ptr<Engine> make(const EngineArgs &args, const RunRequest &request,
                             std::string &refused)
{
    Options o;
    if (const auto found = args.find("--queue"); found != args.end() && !found->second.empty())
        o.queue = found->second.back();
    if (const auto found = args.find("--hosts"); found != args.end()) {
        std::set<std::string> seen;
        for (const std::string &set : found->second) {
            std::string fault;
            const auto names = expandnodeset(set, fault);
            if (!names) {
                refused = "--hosts: " + display::visible(set) + " is no list of hosts: " + fault;
                return nullptr;
            }
            for (const std::string &host : *names) {
                if (!seen.insert(host).second) {
                    refused = "--hosts: " + display::visible(host) + " is named twice";
                    return nullptr;
                }
                o.hosts.push_back(host);
            }
        }
    }
    const int asked = (request.all ? 1 : 0) + (request.nodes ? 1 : 0) + (o.hosts.empty() ? 0 : 1);
    if (asked > 1)
        refused = "say which hosts by one of --nodes N, --hosts LIST and --all";
    else if (asked == 0 && insidejob().empty())
        refused = "say which hosts: --nodes N, --hosts LIST or --all (inside a Grid Engine "
                  "job, all of its hosts are the default)";
    else if (!plainname(o.queue))
        refused = "--queue: " + display::visible(o.queue) +
                  " is not a queue's name (letters, digits, '-', '_' and '.')";
    for (const std::string &host : o.hosts)
        if (refused.empty() && !plainname(host))
            refused = "--hosts: " + display::visible(host) +
                      " is not a host's name (letters, digits, '-', '_' and '.')";
    if (!refused.empty())
        return nullptr;
    return std::make_unique<GridEngine>(std::move(o));
}

}  // namespace

EngineKind kind()
{
    return {"gridengine",
            "Grid Engine",
            {{"--hosts",
              "LIST",
              "Run on these hosts, a node set with commas (node[01-16],gpu[1,3])",
              false,
              {"--nodes"}},
             {"--queue", "Q", "The queue (default all.q)"}},
            [] { return !insidejob().empty(); },
            make};
}

}  // namespace speedgauge::fleet::gridengine
