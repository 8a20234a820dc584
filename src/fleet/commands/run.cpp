// run: speedgauge-report on every node through srun, the lines kept in a raw
// file as they come, and the summary of them.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string_view>

#include "common/display.hpp"
#include "common/numbers.hpp"
#include "common/tempfolder.hpp"
#include "fleet/commands/common.hpp"
#include "fleet/lines/rawform.hpp"
#include "fleet/slurm/scheduler.hpp"
#include "fleet/slurm/supervise.hpp"
#include "process/child.hpp"
#include "process/subreaper.hpp"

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

// emptyraw names an empty file in the way of the raw file: what a run
// killed (SIGKILL) before its first line leaves.
std::string emptyraw(const std::string &name, int error)
{
    struct stat st {};
    if (error != EEXIST || stat(name.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != 0)
        return "";
    return "; it is empty, as a run killed before its first line leaves it: remove it to run "
           "with this --output again";
}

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

// minutes shows a number of minutes as given: "1", "0.25", "0.004".
std::string minutes(double value)
{
    std::string text = fixed(value, value > 0 && value < 0.01 ? 6 : 2);
    while (text.back() == '0')
        text.pop_back();
    if (text.back() == '.')
        text.pop_back();
    return text;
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

// interpreter tells why the interpreter a script names on its #! line
// cannot be run, "" when it can or the program is no script.
std::string interpreter(const std::string &path)
{
    char head[256];
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    const ssize_t n = fd >= 0 ? read(fd, head, sizeof head) : -1;
    if (fd >= 0)
        close(fd);
    if (n < 2 || head[0] != '#' || head[1] != '!')
        return "";
    const std::string_view line(head + 2, static_cast<std::size_t>(n) - 2);
    const std::size_t start = std::min(line.find_first_not_of(" \t"), line.size());
    const std::string named(line.substr(start, line.find_first_of(" \t\n", start) - start));
    if (named.empty() || access(named.c_str(), X_OK) == 0)
        return "";
    return "its interpreter " + display::visible(named) + ": " + std::strerror(errno);
}

// runnable tells why the report program cannot be run here, "" when it
// can: a name without a slash is looked for in PATH, as srun looks for it on
// the nodes; a folder is no program, and a script's interpreter must run.
std::string runnable(const std::string &program)
{
    const auto why = [](const std::string &path) -> std::string {
        struct stat st {};
        if (access(path.c_str(), X_OK) != 0 || stat(path.c_str(), &st) != 0)
            return std::strerror(errno);
        return S_ISDIR(st.st_mode) ? "it is a folder" : interpreter(path);
    };
    if (program.find('/') != std::string::npos)
        return why(program);
    const char *path = std::getenv("PATH");
    std::string_view folders = path != nullptr ? path : "";
    while (true) {
        const std::string_view folder = folders.substr(0, folders.find(':'));
        const std::string found =
            (folder.empty() ? std::string(".") : std::string(folder)) + "/" + program;
        struct stat st {};
        if (access(found.c_str(), X_OK) == 0 && stat(found.c_str(), &st) == 0 &&
            !S_ISDIR(st.st_mode))
            return why(found);
        if (folder.size() >= folders.size())
            return "not found in PATH";
        folders.remove_prefix(folder.size() + 1);
    }
}

// CHECK_BOUND is how long the report program has to check its options here.
constexpr auto CHECK_BOUND = std::chrono::seconds(30);

// checkreport has the report program check the report options here, as a
// node would, before anything is queued. It ends the run (its outcome,
// with the message said) when the report says they are wrong, when the
// check does not end within CHECK_BOUND, or at a stop, which ends the
// check's process group; none when they are right or cannot be checked
// here (a program for other machines, or one that has no --check). However
// the check ends, what it started and left running, in a session of its
// own too, is ended with it: this program takes it in as it is orphaned.
std::optional<stops::Outcome> checkreport(const RunOptions &options, stops::Catching &stops)
{
    std::vector<std::string> argv{options.report, "--check", "--json"};
    argv.insert(argv.end(), options.reportargs.begin(), options.reportargs.end());
    process::Setup setup;
    setup.out = process::Stream::null();
    const process::Subreaping subreaping;
    process::Child check = process::start(argv, setup);
    if (!check.started())
        return std::nullopt;
    std::string said;
    check.onerr([&said](std::string_view data) {
        said.append(
            data.substr(0, std::min<std::size_t>(data.size(),
                                                 4096 - std::min<std::size_t>(said.size(), 4096))));
    });
    const process::Woke woke =
        process::wait(check, process::Clock::now() + CHECK_BOUND, {{}, &stops});
    if (woke != process::Woke::ended)
        process::end(check, std::chrono::seconds(1));
    if (const std::string fault = subreaping.endorphans({&check}); !fault.empty())
        complain("what the report program started to check its options may still run: it "
                 "could not all be ended (" +
                 fault + ")");
    if (woke == process::Woke::stopped) {
        const int signo = stops.take();
        complain("stopped by signal " + std::to_string(signo) +
                 " while the report program checked its options; nothing is queued");
        return stops::Outcome::stopped(signo);
    }
    if (woke != process::Woke::ended) {
        complain("the report program did not check its options within " +
                 std::to_string(CHECK_BOUND.count()) + " s, and is stopped; nothing is queued");
        return EXIT_FAILURE;
    }
    const std::string first = said.substr(0, said.find('\n'));
    if (check.status() != USAGE || first.find("--check") != std::string::npos)
        return std::nullopt;
    complain("the report options after -- are wrong, nothing is queued: " +
             (first.empty() ? std::string("it ends with status 2") : first));
    return USAGE;
}

// roomforreports refuses a run whose reports are longer than a line the
// fleet holds in memory when no place can set one aside; none when one can.
std::optional<int> roomforreports(const RunOptions &options, const RunRequest &request)
{
    const std::uint64_t bytes = reportbytes(options.reportargs);
    if (bytes <= MAX_KEPT_TEXT)
        return std::nullopt;
    const std::string fault = probeplaces(Places(request.output), bytes);
    if (fault.empty())
        return std::nullopt;
    complain("a report of these options takes up to " + std::to_string(bytes >> 10) +
             " KiB, more than the fleet holds of a line, and no place can set it aside (" + fault +
             "); nothing is queued");
    return EXIT_FAILURE;
}

// checkrequest finds what makes the request one that cannot be run, and
// completes its options; it returns the status to end with, or none.
std::optional<stops::Outcome> checkrequest(RunOptions &options, const RunRequest &request,
                                           const SummaryOptions &summary, stops::Catching &stops)
{
    if (request.all && (options.nodes || options.nodelist)) {
        complain("--all takes every node: it goes with neither --nodes nor --nodelist");
        return USAGE;
    }
    if (!request.all && !options.nodes && !options.nodelist && allocation().empty()) {
        complain("say which nodes: --nodes N, --nodelist LIST or --all (inside an "
                 "allocation, all of its nodes are the default)");
        return USAGE;
    }
    // Standard output carries the summary, and the raw file is always a new
    // file, so that nothing is ever written over.
    if (request.output == "-") {
        complain("--output: the raw file is a new FILE, not - (standard output carries the "
                 "summary)");
        return USAGE;
    }
    if (const std::string fault = checkplot(summary.plot); !fault.empty())
        return plotfault(summary.plot, fault);
    if (pagetaken(summary.page))
        return EXIT_FAILURE;
    if (options.report.empty())
        options.report = besideme("speedgauge-report");
    if (const std::string fault = runnable(options.report); !fault.empty()) {
        complain("cannot run the report program " + display::visible(options.report) + ": " +
                 fault + " (name it with --report)");
        return EXIT_FAILURE;
    }
    if (const std::string option = noreport(options.reportargs); !option.empty()) {
        complain("the report options after -- are wrong, nothing is queued: " + option +
                 " prints no report");
        return USAGE;
    }
    if (const auto outcome = checkreport(options, stops))
        return outcome;
    if (options.timelimit == 0)
        options.timelimit = defaulttimelimit(options.reportargs);
    return roomforreports(options, request);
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

// Raw is the raw file of a run, open for writing.
struct Raw {
    int fd;
    std::string name;
};

// lastwords closes the raw file and says where the nodes' lines are: in it,
// only partly (it could not be written to the end), or nowhere (no line
// came, or none could be written; the file is then removed).
std::string lastwords(const Collector &collector, const Raw &raw)
{
    const bool closed = close(raw.fd) == 0;
    const std::string name = display::visible(raw.name);
    std::string fault = collector.fault;
    if (fault.empty() && !closed)
        fault = "cannot write " + raw.name + ": " + std::strerror(errno);
    if (collector.nodelines() == 0) {
        unlink(raw.name.c_str());
        return "no line came from the nodes; no raw file is kept";
    }
    if (fault.empty())
        return "the nodes' lines are in " + name;
    if (collector.written() == 0) {
        unlink(raw.name.c_str());
        return "none of the nodes' lines could be written (" + display::visible(fault) +
               "); no raw file is kept";
    }
    return name + " holds only the first " + std::to_string(collector.written()) + " of the " +
           std::to_string(collector.lines()) + " lines: the others could not be written (" +
           display::visible(fault) + ")";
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

// Ending is how a run of srun ended, as it is said: whether the nodes'
// lines are summarised, the outcome beside the summary's, and the words
// said before the raw file's last words (on the same line for a stop) and
// after them.
struct Ending {
    bool summarized = false;
    stops::Outcome outcome = EXIT_SUCCESS;
    std::string before;
    bool oneline = false;
    std::string after;  // what the last look found, "" for nothing
};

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
        e.before = "gave up after waiting " + minutes(*request.waitminutes) + " min for " + job +
                   " (" + why + "); " + (cancelled ? "it is cancelled" : "srun is stopped");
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

// say says how the run ended, around the raw file's last words.
void say(const Ending &e, const std::string &lastwords)
{
    if (e.oneline) {
        complain(e.before + lastwords);
    } else {
        if (!e.before.empty())
            complain(e.before);
        complain(lastwords);
    }
    if (!e.after.empty())
        complain(e.after);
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

// run is the run command, with the stops that come outside srun's watch
// (which takes its own) told to stops: before srun starts, a stop ends the
// run once what it waits for has ended.
stops::Outcome run(RunOptions &options, RunRequest &request, const SummaryOptions &summary,
                   stops::Catching &stops)
{
    if (const auto outcome = checkrequest(options, request, summary, stops))
        return *outcome;
    std::vector<NodeState> notcalibrated;
    std::optional<TempFolder> folder;
    if (request.all ? !takeall(options, notcalibrated, folder.emplace()) : !countnodes(options))
        return EXIT_FAILURE;
    if (const int signo = stops.take(); signo != 0) {
        complain("stopped by signal " + std::to_string(signo) + "; nothing is queued");
        return stops::Outcome::stopped(signo);
    }
    insidestep(options);

    const Raw raw{newrawfile(request.output), request.output};
    if (raw.fd < 0) {
        const int error = errno;
        complain("cannot make the raw file " + raw.name + ": " + std::strerror(error) +
                 emptyraw(raw.name, error));
        return EXIT_FAILURE;
    }
    // The lines are summarised as they come: what is held grows with the
    // nodes, not with what the tasks print.
    Tally tally;
    Collector collector(raw.fd, raw.name, [&tally](Entry &&e) { tally.add(std::move(e)); });
    collector.asked = *options.nodes;
    collector.keepstderr = raw.name + ".stderr";
    for (const NodeState &n : notcalibrated)
        collector.writeraw(absenttext(n.node, n.state, n.reason));
    const Ending e = ending(runsrun(srunargv(options), collector, watchfor(options, request)),
                            collector, options, request);
    if (e.summarized)
        writesilent(collector, options);
    // The one place the raw file is closed (and removed when it holds nothing).
    say(e, lastwords(collector, raw));
    if (!collector.stderrfault.empty())
        complain("srun's standard error is not kept whole: " + collector.stderrfault);
    else if (!collector.stderrfile.empty())
        complain("srun's standard error, whole, is in " + collector.stderrfile + " (" +
                 std::to_string(collector.collapsed) + " repeated lines of srun's own not shown)");
    if (!e.summarized)
        return e.outcome;
    const stops::Outcome kept = collector.fault.empty() ? EXIT_SUCCESS : EXIT_FAILURE;
    Summary s = tally.summary(summary.slowpercent);
    datefiles(s.measured, {raw.name});
    return stops::worse(stops::worse(kept, e.outcome), present(s, summary));
}

}  // namespace

stops::Outcome runcommand(RunOptions options, RunRequest request, const SummaryOptions &summary)
{
    // A stop that came after srun had gone, as the summary was written, ends
    // the program by its signal all the same.
    stops::Catching stops;
    const stops::Outcome outcome = run(options, request, summary, stops);
    if (const int signo = stops.take(); signo != 0)
        return stops::worse(outcome, stops::Outcome::stopped(signo));
    return outcome;
}

}  // namespace speedgauge::fleet
