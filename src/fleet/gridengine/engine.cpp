// The Grid Engine engine: a job of its own for each host, pinned to the
// host's queue instance, whose output and error files, in a folder beside
// the raw file that the hosts share, are read as they grow and handed to
// the collector as its tasks' lines, each with its host.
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
#include "fleet/engine/engine.hpp"
#include "fleet/gridengine/qmaster.hpp"
#include "fleet/gridengine/watch.hpp"

namespace speedgauge::fleet {

namespace ge {

namespace {

// DEFAULT_QUEUE is the queue Grid Engine's own set-up makes.
constexpr const char *DEFAULT_QUEUE = "all.q";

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

}  // namespace

class GridEngine : public Engine {
  public:
    std::string client() const override { return "qsub"; }

    std::string refused(const RunOptions &options, const RunRequest &request) const override
    {
        if (options.partition || options.nodelist || options.broadcast)
            return "--partition, --nodelist and --broadcast are Slurm's: Grid Engine takes "
                   "--queue and --hosts";
        const int asked =
            (request.all ? 1 : 0) + (options.nodes ? 1 : 0) + (options.hosts.empty() ? 0 : 1);
        if (asked > 1)
            return "say which hosts by one of --nodes N, --hosts LIST and --all";
        if (asked == 0 && insidejob().empty())
            return "say which hosts: --nodes N, --hosts LIST or --all (inside a Grid Engine "
                   "job, all of its hosts are the default)";
        if (options.queue && !plainname(*options.queue))
            return "--queue: " + display::visible(*options.queue) +
                   " is not a queue's name (letters, digits, '-', '_' and '.')";
        for (const std::string &host : options.hosts)
            if (!plainname(host))
                return "--hosts: " + display::visible(host) +
                       " is not a host's name (letters, digits, '-', '_' and '.')";
        return "";
    }

    bool choose(RunOptions &options, const RunRequest &request,
                std::vector<Uncalibrated> &notcalibrated) override;

    Ending run(Collector &collector, const RunOptions &options, const RunRequest &request) override;

  private:
    std::vector<Task> tasks_;
    std::string folder_;
};

bool GridEngine::choose(RunOptions &options, const RunRequest &request,
                        std::vector<Uncalibrated> &notcalibrated)
{
    const std::string queue = options.queue.value_or(DEFAULT_QUEUE);
    std::vector<std::string> asked = options.hosts;
    if (asked.empty() && !request.all && !options.nodes) {
        std::string fault;
        const char *file = std::getenv("PE_HOSTFILE");
        asked = hostsfile(file != nullptr ? file : "", fault);
        if (asked.empty()) {
            complain("inside Grid Engine job " + display::visible(insidejob()) + ": " +
                     (fault.empty() ? "PE_HOSTFILE names no host" : fault));
            return false;
        }
    }
    const Asked a = ask({"qstat", "-f", "-q", queue});
    if (!a.ok) {
        complain("cannot ask Grid Engine for the hosts of queue " + queue + ": " +
                 (a.unreachable ? "the qmaster cannot be reached (" + a.fault + ")" : a.fault));
        return false;
    }
    const std::vector<QueueHost> hosts = queuehosts(a.out, queue);
    std::vector<std::string> chosen;
    std::string unavailable;
    const auto take = [&](const QueueHost &h) {
        if (!plainname(h.host)) {
            notcalibrated.push_back(
                {h.host, "unnamed",
                 "its name cannot stand in a command or a file's name as it is"});
        } else if (const std::string words = statewords(h.states); words.empty()) {
            chosen.push_back(h.host);
        } else {
            notcalibrated.push_back(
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
                std::string text = "host " + host;
                text += " is not a host of queue " + queue;
                complain(text);
                return false;
            }
            take(*found);
        }
    } else {
        for (const QueueHost &h : hosts)
            if (!options.nodes || static_cast<int>(chosen.size()) < *options.nodes)
                take(h);
        if (options.nodes && static_cast<int>(chosen.size()) < *options.nodes) {
            complain("--nodes " + std::to_string(*options.nodes) + ": queue " + queue + " has " +
                     std::to_string(chosen.size()) + " hosts that can run now" +
                     (unavailable.empty() ? std::string() : "; unavailable: " + unavailable));
            return false;
        }
        // Of --nodes, the hosts that cannot run now are passed over, not named.
        if (options.nodes)
            notcalibrated.clear();
    }
    if (chosen.empty()) {
        complain("no host of queue " + queue + " can run now" +
                 (unavailable.empty() ? std::string() : "; unavailable: " + unavailable));
        return false;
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
    tasks_.resize(chosen.size());
    for (std::size_t t = 0; t < chosen.size(); t++) {
        tasks_[t].host = chosen[t];
        tasks_[t].labels[0] = Labeller(static_cast<int>(t), false);
        tasks_[t].labels[1] = Labeller(static_cast<int>(t), true);
        if (alone.count(chosen[t]) != 0)
            tasks_[t].exclusive = exclusive;
    }
    options.nodes = static_cast<int>(chosen.size());
    return true;
}

Ending GridEngine::run(Collector &collector, const RunOptions &options, const RunRequest &request)
{
    // The tasks' files go beside the raw file, absolute, for the hosts to
    // write where this program reads.
    const std::string &raw = collector.rawname();
    const std::size_t slash = raw.rfind('/');
    char *real =
        realpath(slash == std::string::npos ? "." : raw.substr(0, slash + 1).c_str(), nullptr);
    Ending e;
    e.outcome = EXIT_FAILURE;
    if (real == nullptr) {
        e.before = std::string("cannot find the raw file's folder: ") + std::strerror(errno);
        return e;
    }
    folder_ =
        std::string(real) + "/" + raw.substr(slash == std::string::npos ? 0 : slash + 1) + ".tasks";
    std::free(real);
    // qsub reads ',' and ':' in a path of -o as its own, and puts values
    // for '$' names.
    if (folder_.find_first_of(",:$\n") != std::string::npos) {
        e.before = "the tasks' folder " + folder_ +
                   " has a ',', ':', '$' or newline, which qsub reads as its own in the paths of "
                   "-o and -e: name an --output without them, in a folder without them";
        return e;
    }
    if (mkdir(folder_.c_str(), 0755) != 0) {
        e.before =
            "cannot make the folder of the tasks' files " + folder_ + ": " + std::strerror(errno);
        return e;
    }
    for (Task &task : tasks_) {
        task.out = folder_ + "/" + task.host + ".out";
        task.err = folder_ + "/" + task.host + ".err";
    }
    e = runjobs(tasks_, options.queue.value_or(DEFAULT_QUEUE), collector, options, request);
    // The files are in the raw file and its .stderr now; a job that may
    // still run keeps its folder.
    if (e.after.empty()) {
        for (const Task &task : tasks_) {
            unlink(task.out.c_str());
            unlink(task.err.c_str());
        }
        rmdir(folder_.c_str());
    }
    return e;
}

}  // namespace ge

std::unique_ptr<Engine> gridengine()
{
    return std::make_unique<ge::GridEngine>();
}

}  // namespace speedgauge::fleet
