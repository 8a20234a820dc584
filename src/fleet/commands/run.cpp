// run: speedgauge-report on every node through srun, the lines kept in a raw
// file as they come, and the summary of them.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "common/display.hpp"
#include "common/numbers.hpp"
#include "fleet/commands/common.hpp"
#include "fleet/lines/rawform.hpp"
#include "fleet/slurm/scheduler.hpp"
#include "fleet/slurm/supervise.hpp"

namespace speedgauge::fleet {

namespace {

// besideme is the program of that name in this program's own folder.
std::string besideme(const std::string &name)
{
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return name;
    std::string path(self, static_cast<std::size_t>(n));
    return path.substr(0, path.rfind('/') + 1) + name;
}

// newrawfile makes the raw file, never over another: FILE as given, or a
// name with the date and time, and -2, -3... when that is taken.
int newrawfile(std::string &name)
{
    if (!name.empty())
        return open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    char stamp[32];
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    for (int n = 1; n < 1000; n++) {
        name =
            std::string(PROGRAM) + "-" + stamp + (n == 1 ? "" : "-" + std::to_string(n)) + ".jsonl";
        const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

std::string nodestate(const NodeState &n)
{
    return display::visible(n.node) + " " + display::visible(n.state) +
           (n.reason.empty() ? "" : " (" + display::visible(n.reason) + ")");
}

// unavailable names the nodes that Slurm cannot run on now, of the
// partition or of the node list asked for.
std::string unavailable(const RunOptions &options)
{
    std::string fault;
    const auto nodes = sinfonodes(options.partition, options.nodelist, fault);
    if (!nodes)
        return "sinfo could not say which nodes are unavailable: " + fault;
    std::string list;
    for (const NodeState &n : *nodes)
        if (!usable(n))
            list += (list.empty() ? "" : ", ") + nodestate(n);
    return list.empty() ? "sinfo shows no node unavailable" : "unavailable: " + list;
}

// minutes shows a number of minutes as given: "1", "0.25".
std::string minutes(double value)
{
    std::string text = fixed(value, 2);
    while (text.back() == '0')
        text.pop_back();
    if (text.back() == '.')
        text.pop_back();
    return text;
}

// endedbysignal tells whether a task that ended so ended by the time limit.
bool endedbysignal(const std::string &how)
{
    return how == "Terminated" || how == "Killed" || how.rfind("Killed", 0) == 0 ||
           how.rfind("Cancelled", 0) == 0 || how.rfind("Terminated", 0) == 0;
}

// checkrequest finds what makes the request one that cannot be run, and
// completes its options; it returns the status to end with, or none.
std::optional<int> checkrequest(RunOptions &options, const RunRequest &request,
                                const SummaryOptions &summary)
{
    if (request.all && (options.nodes || options.nodelist)) {
        complain("--all takes every node: it goes with neither --nodes nor --nodelist");
        return USAGE;
    }
    if (!request.all && !options.nodes && !options.nodelist) {
        const char *job = std::getenv("SLURM_JOB_ID");
        if (job == nullptr || *job == '\0') {
            complain("say which nodes: --nodes N, --nodelist LIST or --all (inside an "
                     "allocation, all of its nodes are the default)");
            return USAGE;
        }
    }
    if (const std::string fault = checkplot(summary.plot); !fault.empty())
        return plotfault(summary.plot, fault);
    if (options.report.empty())
        options.report = besideme("speedgauge-report");
    if (access(options.report.c_str(), X_OK) != 0) {
        complain("cannot run the report program " + options.report + ": " + std::strerror(errno) +
                 " (name it with --report)");
        return EXIT_FAILURE;
    }
    if (options.timelimit == 0)
        options.timelimit = defaulttimelimit(options.reportargs);
    return std::nullopt;
}

// takeall asks Slurm for every node of the partition and takes those that
// can run now, keeping the others as not calibrated; false, with the
// message said, when there is none.
bool takeall(RunOptions &options, std::vector<NodeState> &notcalibrated)
{
    std::string fault;
    const auto nodes = sinfonodes(options.partition, std::nullopt, fault);
    if (!nodes) {
        complain("--all: cannot ask Slurm for the nodes: " + fault);
        return false;
    }
    std::string list;
    int count = 0;
    for (const NodeState &n : *nodes) {
        if (usable(n)) {
            list += (list.empty() ? "" : ",") + n.node;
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
    options.nodelist = list;
    options.nodes = count;
    return true;
}

// Raw is the raw file of a run, open for writing.
struct Raw {
    int fd;
    std::string name;
};

// ended says how a run of srun that did not give the summary ended, and
// gives its status; none when it gave the nodes' lines.
std::optional<int> ended(const SrunRun &s, const Collector &collector, const Raw &raw,
                         const RunOptions &options, const RunRequest &request)
{
    const std::string job = collector.job ? "job " + std::to_string(*collector.job) : "the job";
    auto norun = [&](const std::string &message) {
        complain(message);
        close(raw.fd);
        if (collector.lines() == 0)
            unlink(raw.name.c_str());
        return EXIT_FAILURE;
    };
    if (!s.started)
        return norun(s.fault);
    if (s.stopsignal != 0) {
        close(raw.fd);
        complain(
            "stopped by signal " + std::to_string(s.stopsignal) + "; " +
            (collector.job ? job + " is cancelled" : "srun is stopped before Slurm gave it a job") +
            "; the lines the nodes gave so far are in " + raw.name);
        return 128 + s.stopsignal;
    }
    if (!s.never.empty())
        return norun("Slurm can never run this request (" + job +
                     " pending: " + display::visible(s.never) + "); it is cancelled");
    if (s.waitedout)
        return norun("gave up after waiting " + minutes(*request.waitminutes) + " min for " + job +
                     " (" + display::visible(s.reason) + "); it is cancelled; " +
                     unavailable(options));
    if (s.status != 0 && collector.lines() == 0 && collector.news.ends.empty())
        return norun("srun failed (status " + std::to_string(s.status) + ")" +
                     (collector.lastsrunerror.empty()
                          ? ""
                          : ": " + display::visible(collector.lastsrunerror)));
    return std::nullopt;
}

// writesilent names the node of each task that srun did not name, from the
// job's node list (one task a node, in the order of the list), marks the
// tasks the time limit ended, and writes each task that printed no line to
// the raw file.
void writesilent(Collector &collector, int timelimit)
{
    TaskNews &news = collector.news;
    if (static_cast<int>(news.nodes.size()) < collector.nodecount && !collector.nodelist.empty())
        if (const auto names = hostnames(collector.nodelist))
            for (std::size_t t = 0; t < names->size(); t++)
                news.nodes.emplace(static_cast<int>(t), (*names)[t]);
    const std::string timedout = "timed out after " + std::to_string(timelimit) + " min (";
    if (collector.timelimit)
        for (auto &[task, how] : news.ends)
            if (collector.reported.count(task) == 0 && endedbysignal(how)) {
                how.insert(0, timedout);
                how += ")";
            }
    for (const Silent &s : silenttasks(collector.nodecount, news))
        collector.writeraw(nolinetext(s.node, s.task, s.why));
}

Watch watchfor(const RunOptions &options, const RunRequest &request)
{
    Watch watch;
    if (request.waitminutes)
        watch.wait = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::duration<double, std::ratio<60>>(*request.waitminutes));
    watch.progress = isatty(STDERR_FILENO) == 1;
    watch.timelimit = options.timelimit;
    return watch;
}

}  // namespace

int runcommand(RunOptions options, RunRequest request, const SummaryOptions &summary)
{
    if (const auto status = checkrequest(options, request, summary))
        return *status;
    std::vector<NodeState> notcalibrated;
    if (request.all && !takeall(options, notcalibrated))
        return EXIT_FAILURE;

    const Raw raw{newrawfile(request.output), request.output};
    if (raw.fd < 0) {
        complain("cannot make the raw file " + raw.name + ": " + std::strerror(errno));
        return EXIT_FAILURE;
    }
    Collector collector(raw.fd, raw.name);
    for (const NodeState &n : notcalibrated)
        collector.writeraw(absenttext(n.node, n.state, n.reason));
    const SrunRun s = runsrun(srunargv(options), collector, watchfor(options, request));
    if (const auto status = ended(s, collector, raw, options, request))
        return *status;
    writesilent(collector, options.timelimit);

    int result = EXIT_SUCCESS;
    const bool closed = close(raw.fd) == 0;
    if (!collector.fault.empty() || !closed) {
        complain(collector.fault.empty() ? "cannot write " + raw.name + ": " + std::strerror(errno)
                                         : collector.fault);
        result = EXIT_FAILURE;
    }
    std::fprintf(stderr, "%s: the nodes' lines are in %s\n", PROGRAM,
                 display::visible(raw.name).c_str());
    return std::max(result, present(summarize(collector.entries, summary.slowpercent), summary));
}

}  // namespace speedgauge::fleet
