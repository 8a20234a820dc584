/*
 * Runs the report on a list of hosts through one ssh process per host, with no more than
 * options_.fanout of them live at once. make() checks the options and builds the engine, choose()
 * turns them into tasks_, start() launches the first connections, and repeated calls of look()
 * collect endings, send heartbeats and fill freed places. Standard output goes to the Gathering as
 * it comes, while standard error is cut into lines that onerr() sorts into the host's output,
 * marks and ssh's faults, from which endwords() words the ending. choose() has to come before
 * start(), and start() before look(), since later launches use the gathering, request and open
 * report program stored there.
 */
#include "fleet/ssh/engine.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>

#include "common/display.hpp"
#include "common/numbers.hpp"
#include "fleet/gather/splitter.hpp"
#include "fleet/ssh/hosts.hpp"
#include "fleet/ssh/launch.hpp"
#include "fleet/ssh/says.hpp"

namespace speedgauge::fleet::ssh {

namespace {

using Clock = process::Clock;

// MAX_FANOUT bounds --fanout: each connection is an ssh of its own.
constexpr int MAX_FANOUT = 1000;

// A task: the report on one host, through an ssh of its own.
struct Task {
    std::string host;
    // children() hands out pointers to this member, so tasks_ must keep its size once choose() has
    // set it.
    process::Child ssh;
    // Set by launch() even when ssh could not be run, and by end() for a host that was still
    // waiting, so the child itself has to be asked whether a process exists.
    bool started = false;
    bool done = false;  // its ssh has ended and its outputs are read, or it never started
    bool told = false;  // the run told it to end
    // Standard error arrives in chunks cut anywhere, and sshsays() needs whole lines.
    Splitter err;
    // What ssh said of its own fault, the first line of it, and the words
    // the run's program on the host said.
    SshSays::What fault = SshSays::What::other;
    std::string faultline;
    // One run can leave several, such as "started" and later "timedout", so endwords() searches
    // the list rather than looking at the last.
    std::vector<std::string> marks;
    std::string missing;  // the report program the host does not have
    std::string end;      // how it ended, once done
    // When the host was last sent a newline, or the time of the launch before the first one.
    // look() measures both the next heartbeat and the silence from it.
    Clock::time_point beat{};
    // unheard: the run had written nothing on the connection for as long
    // as the host waits before it ends the report (the run stopped or
    // starved of the CPU).
    bool unheard = false;
};

class SshEngine : public Engine {
  public:
    explicit SshEngine(Options options) : options_(std::move(options)) {}
    // The report program stays open for the engine's whole life, because look() may still launch
    // hosts that need a copy long after start() has returned.
    ~SshEngine() override
    {
        if (report_ >= 0)
            close(report_);
    }
    SshEngine(const SshEngine &) = delete;
    SshEngine &operator=(const SshEngine &) = delete;

    Naming naming() const override
    {
        return {"ssh", "SSH", "the host", "report", "end", "ended", false};
    }
    // With --copy-report the report program is opened on this machine and streamed to the hosts;
    // otherwise its path is one on the host.
    bool reporthere() const override { return options_.copy; }
    Chosen choose(const RunRequest &request) override;
    std::string start(Gathering &gathering, const RunRequest &request,
                      const Asking &asking) override;
    std::vector<process::Child *> children() override;
    Look look(const Asking &asking, bool reasons) override;
    std::string end(const std::vector<int> &tasks, Why why, const Asking &asking) override;
    void finish() override {}
    // No scheduler holds anything of the run: each host's end of it ends
    // with its report.
    Held held(const Asking &) override { return {}; }
    // One id gives "the report on n1", two give "the reports on n1, n2".
    std::string named(const std::vector<std::string> &ids) const override
    {
        std::string hosts;
        for (const std::string &id : ids)
            hosts += (hosts.empty() ? "" : ", ") + id;
        return ids.size() == 1 ? "the report on " + hosts : "the reports on " + hosts;
    }
    std::string byhand(const std::vector<std::string> &) const override { return ""; }
    std::string unavailable(const Asking &) override { return ""; }

  private:
    // launch starts the ssh of task t; "" when it started, else why not.
    std::string launch(std::size_t t);
    void onerr(std::size_t t, std::string_view line);
    std::string endwords(const Task &task) const;
    int running() const { return live_; }

    Options options_;
    std::vector<Task> tasks_;
    // The output callbacks set in launch() write through this pointer, so the Gathering must
    // outlive the reading of the children.
    Gathering *gathering_ = nullptr;
    RunRequest request_;
    int report_ = -1;  // the report program copied to each host, open
    // Taken once in start(). The host's program reads exactly this many bytes as the report
    // program and refuses a copy of another length.
    std::uint64_t bytes_ = 0;
    std::size_t next_ = 0;  // the first task not yet started
    // Raised by launch() only after ssh has started and lowered by look() when the task is done;
    // the fanout limit rests on the two staying paired.
    int live_ = 0;          // the tasks whose ssh started and is not done
    // Once end() clears it, hosts still waiting are not launched; nothing sets it again.
    bool launching_ = true;
};

// Sizes tasks_ and names each one's host, in the order hostsof() gives them; a task's index here
// is its number everywhere else. On a fault it returns before tasks_ is touched.
Chosen SshEngine::choose(const RunRequest &)
{
    Chosen chosen;
    // A configuration ssh cannot read would fail every host alike.
    if (!options_.config.empty()) {
        const int fd = open(options_.config.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            chosen.fault = "--ssh-config: cannot read " + display::visible(options_.config) + ": " +
                           std::strerror(errno);
            return chosen;
        }
        // The file is opened only to test that it can be read; ssh opens it again by its path.
        close(fd);
    }
    std::string fault;
    const auto hosts = hostsof(options_.hosts, options_.hostfile, fault);
    if (!hosts) {
        chosen.fault = fault;
        return chosen;
    }
    if (hosts->empty()) {
        chosen.fault = "--hostfile: " + display::visible(options_.hostfile) + " names no host";
        return chosen;
    }
    tasks_.resize(hosts->size());
    for (std::size_t t = 0; t < hosts->size(); t++)
        tasks_[t].host = (*hosts)[t];
    chosen.tasks = static_cast<int>(tasks_.size());
    chosen.notes.push_back(
        "no scheduler reserves these hosts: whatever else runs on them slows their runs, and "
        "each report's busy warning says what it saw running there");
    return chosen;
}

// Registers every host with the gathering, including those that must wait, then launches up to the
// fanout: with 100 hosts and a fanout of 32, tasks 0 to 31 start here and look() starts the rest.
// The first ssh that cannot be run stops the launching and its fault is returned.
std::string SshEngine::start(Gathering &gathering, const RunRequest &request, const Asking &)
{
    gathering_ = &gathering;
    request_ = request;
    for (std::size_t t = 0; t < tasks_.size(); t++)
        gathering.node(static_cast<int>(t), tasks_[t].host);
    if (options_.copy) {
        report_ = open(request.report.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat st {};
        if (report_ < 0 || fstat(report_, &st) != 0)
            return "--copy-report: cannot read the report program " +
                   display::visible(request.report) + ": " + std::strerror(errno);
        bytes_ = static_cast<std::uint64_t>(st.st_size);
    }
    while (next_ < tasks_.size() && running() < options_.fanout)
        if (std::string fault = launch(next_++); !fault.empty())
            return fault;
    return "";
}

// Builds the ssh command for task t, starts it and wires its streams. A failed start marks the
// task done with its reason and leaves live_ alone, so it takes up none of the fanout.
std::string SshEngine::launch(std::size_t t)
{
    Task &task = tasks_[t];
    SshJob job;
    job.host = task.host;
    job.config = options_.config;
    job.report = request_.report;
    job.copied = options_.copy;
    job.bytes = bytes_;
    job.reportargs = request_.reportargs;
    job.timelimit = request_.timelimit;
    job.task = static_cast<int>(t);
    process::Setup setup;
    // Standard input has to be a stream this process writes to: it carries the copied report
    // program and then the heartbeats, and its closing tells the host to end the report.
    setup.in = process::Stream::feed();
    task.ssh = process::start(sshargv(job), setup);
    task.started = true;
    if (!task.ssh.started()) {
        task.done = true;
        task.end = "ssh could not be started: " + std::string(std::strerror(task.ssh.error()));
        return task.ssh.error() == ENOENT
                   ? "cannot run ssh: it is not installed or not in PATH (Debian's openssh-client)"
                   : "cannot run ssh: " + std::string(std::strerror(task.ssh.error()));
    }
    const int number = static_cast<int>(t);
    task.ssh.onout(
        [this, number](std::string_view data) { gathering_->bytes(number, Output::out, data); });
    // The callbacks hold the task's index and look it up again on each call, and they hold this,
    // so the engine must stay where it is while children are being read.
    task.ssh.onerr([this, t](std::string_view data) {
        tasks_[t].err.add(data, [this, t](std::string_view line, bool) { onerr(t, line); });
    });
    // The program's bytes are handed over before look() feeds any newline. The host takes the
    // first bytes_ bytes as the program, so a heartbeat ahead of them would spoil the copy.
    if (options_.copy)
        task.ssh.feedfile(report_, static_cast<off_t>(bytes_));
    task.beat = Clock::now();
    live_++;
    return "";
}

// Sorts one line of a host's standard error. Lines that are not ssh's own pass to the gathering as
// the host's error output; marks and faults are also kept in the task for endwords() to use after
// ssh has ended.
void SshEngine::onerr(std::size_t t, std::string_view line)
{
    // ssh ends its own lines as a terminal's.
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    Task &task = tasks_[t];
    const int number = static_cast<int>(t);
    using What = SshSays::What;
    const SshSays says = sshsays(line);
    switch (says.what) {
    case What::other:
        gathering_->line(number, Output::err, line);
        return;
    case What::mark:
        task.marks.push_back(says.word);
        // After MARK come "missing" and a space, 8 characters, and all the rest is the path, which
        // may itself hold spaces. The min keeps substr from throwing when the mark carries no
        // path.
        if (says.word == "missing")
            task.missing = std::string(line.substr(std::min(line.size(), MARK.size() + 8)));
        gathering_->clientsaid(line, Gathering::Said::kept, number);
        return;
    case What::said:
        gathering_->clientsaid(line, Gathering::Said::kept, number);
        return;
    case What::unreachable:
    case What::denied:
    case What::unknownkey:
    case What::changedkey:
    case What::lost:
        // The first fault says why, but a changed key, which ssh words in
        // a banner before the line that names the host, says it best there.
        if (task.fault == What::other ||
            (says.what == What::changedkey &&
             (task.fault != What::changedkey || line.rfind("Host key for ", 0) == 0))) {
            // If the banner comes first and "Host key for n1 has changed" follows, the second
            // replaces the first; a later "Host key verification failed." is of kind said and
            // never gets here.
            task.fault = says.what;
            task.faultline = std::string(line);
        }
        gathering_->clientsaid(line, Gathering::Said::collapsed, number);
        return;
    }
}

// A child stays listed after its process has ended while its outputs are open, as the last lines
// may still be unread and often hold the reason for the ending.
std::vector<process::Child *> SshEngine::children()
{
    std::vector<process::Child *> live;
    for (Task &task : tasks_)
        if (task.started && task.ssh.started() && (!task.ssh.ended() || task.ssh.outputsopen()))
            live.push_back(&task.ssh);
    return live;
}

// Turns the marks, ssh's fault and the exit status into words; the order of the tests matters.
// Marks come first because the host's program exits with plain codes after them, 125 after
// "notimeout", "nofolder" or "shortcopy" and 127 after "missing", which would otherwise read as
// the report's own exit code.
std::string SshEngine::endwords(const Task &task) const
{
    const auto marked = [&task](const char *word) {
        return std::find(task.marks.begin(), task.marks.end(), word) != task.marks.end();
    };
    const int status = task.ssh.status();
    if (marked("timedout"))
        return "timed out after " + std::to_string(request_.timelimit) +
               " min (its report was ended on the host)";
    if (marked("missing"))
        return "the report program " + display::visible(task.missing) +
               " is not there or cannot be run on the host (name it with --report, or copy it "
               "there with --copy-report)";
    if (marked("notimeout"))
        return "the host has no timeout command (coreutils), which ends the report at its time "
               "limit";
    if (marked("nofolder"))
        return "no private folder could be made on the host (mktemp -d in its TMPDIR or /tmp)";
    if (marked("shortcopy"))
        return "the copy of the report program did not reach the host whole";
    // ssh exits with 255 for its own failures. The "started" mark tells a connection lost during
    // the report from one that never got that far.
    if (status == 255)
        return faultwords(task.fault, task.faultline, task.host, marked("started"));
    if (task.ssh.termsignal() != 0)
        return "ssh was killed by signal " + std::to_string(task.ssh.termsignal());
    if (status == 0)
        return "Completed";
    if (status > 128 && task.unheard)
        return "its report was ended on the host, which had heard nothing from this run for " +
               std::to_string(QUIET_SECONDS) +
               " s (was this program stopped, or starved of the CPU?)";
    // A shell reports death by a signal as 128 plus its number, so 137 reads as signal 9 and 143
    // as signal 15.
    if (status > 128)
        return "Killed by signal " + std::to_string(status - 128);
    return "Exited with exit code " + std::to_string(status);
}

// Does the periodic work as well as reporting, so it must be called often: heartbeats are sent
// only from here, and a host that hears nothing for QUIET_SECONDS ends its report.
Look SshEngine::look(const Asking &, bool)
{
    const auto now = Clock::now();
    for (std::size_t t = 0; t < tasks_.size(); t++) {
        Task &task = tasks_[t];
        if (!task.started || task.done)
            continue;
        // Tested before the heartbeat below renews task.beat. If the last look() was 25 s ago, the
        // host's 20 s have already run out, and a fresh newline would hide that. A task told to
        // end is silent on purpose and does not count.
        if (!task.told && now - task.beat >= std::chrono::seconds(QUIET_SECONDS))
            task.unheard = true;
        task.ssh.reap();
        // Both conditions are needed: an ended process can leave output unread. Whatever err.end()
        // still yields goes through onerr() before endwords() runs, so a final line without a
        // newline can still supply the mark or fault.
        if (task.ssh.ended() && !task.ssh.outputsopen()) {
            task.err.end([this, t](std::string_view line, bool) { onerr(t, line); });
            task.done = true;
            live_--;
            task.end = endwords(task);
            continue;
        }
        // The host hears from the run every beat, and ends its report when it
        // has not for a while.
        if (!task.told && now - task.beat >= HEARTBEAT) {
            task.ssh.feed("\n");
            task.beat = now;
        }
    }
    // Places freed above are filled in the same call. The fault launch() returns is not needed
    // here, since it is also in task.end and shows in the list built below.
    while (launching_ && next_ < tasks_.size() && running() < options_.fanout)
        launch(next_++);
    Look look;
    for (const Task &task : tasks_) {
        TaskLook seen;
        seen.id = task.host;
        if (task.done) {
            seen.phase = Phase::ended;
            seen.reason = task.end;
        } else if (task.started) {
            seen.phase = Phase::running;
        } else {
            seen.reason = "waiting for one of its " + std::to_string(options_.fanout) +
                          " connections at once (--fanout)";
        }
        look.tasks.push_back(seen);
    }
    return look;
}

// Asks the given tasks to end without waiting for them. Those with a live ssh become done only in
// a later look(), once the process has ended and its outputs are closed.
std::string SshEngine::end(const std::vector<int> &which, Why why, const Asking &)
{
    if (why == Why::leftover)
        return "";
    for (const int t : which) {
        Task &task = tasks_[static_cast<std::size_t>(t)];
        if (task.done)
            continue;
        if (!task.started) {
            // One that never started has nothing to end.
            task.started = true;
            // live_ is left alone because a waiting task was never counted in it, and its end
            // stays empty, so look() shows it as ended with no reason.
            task.done = true;
            continue;
        }
        // Killing the local ssh drops the connection without a word to the host, whose program
        // then ends the report on end of input or after QUIET_SECONDS of silence.
        if (why == Why::hard) {
            task.ssh.signal(SIGKILL);
            continue;
        }
        // The connection's end is the host's word to end the report.
        task.told = true;
        task.ssh.endinput();
    }
    // Without this, the next look() would give the places of the ended tasks to hosts still
    // waiting.
    if (why == Why::stop || why == Why::start)
        launching_ = false;
    return "";
}

// Returns null with the reason in refused, which must be empty on entry because it is also tested
// at the end.
std::unique_ptr<Engine> make(const EngineArgs &args, const RunRequest &request,
                             std::string &refused)
{
    Options o;
    if (const auto found = args.find("--hosts"); found != args.end())
        o.hosts = found->second;
    // An option given more than once counts by its last value, whereas --hosts keeps all of its
    // values. An absent option and an empty value both give "", so an empty --fanout leaves the
    // default.
    const auto last = [&args](const char *name) -> std::string {
        const auto found = args.find(name);
        return found == args.end() || found->second.empty() ? "" : found->second.back();
    };
    o.hostfile = last("--hostfile");
    o.config = last("--ssh-config");
    o.copy = args.count("--copy-report") != 0;
    if (const std::string fanout = last("--fanout"); !fanout.empty()) {
        const auto n = wholedecimal(fanout, MAX_FANOUT);
        if (!n || *n == 0) {
            refused = "--fanout: '" + fanout + "' is not a whole number from 1 to " +
                      std::to_string(MAX_FANOUT);
            return nullptr;
        }
        o.fanout = static_cast<int>(*n);
    }
    if (request.all || request.nodes)
        refused = "over SSH, name the hosts with --hosts LIST or --hostfile FILE: --nodes and "
                  "--all are a scheduler's";
    else if (o.hosts.empty() && o.hostfile.empty())
        refused = "say which hosts: --hosts LIST or --hostfile FILE";
    if (!refused.empty())
        return nullptr;
    return std::make_unique<SshEngine>(std::move(o));
}

}  // namespace

// The option names must match those make() looks up, and the limits in the --fanout help are plain
// text to be kept in step with MAX_FANOUT and FANOUT.
EngineKind kind()
{
    return {"ssh",
            "SSH",
            {{"--hosts",
              "LIST",
              "Run on these hosts, a node set with commas (node[01-16],gpu[1,3])",
              false,
              {"--nodes"}},
             {"--hostfile", "FILE", "Run on the hosts this file names, one a line (# comments)"},
             {"--fanout", "N", "Reach at most N hosts at once, 1 to 1000 (default 32)"},
             {"--ssh-config", "FILE",
              "Give ssh this configuration file in place of the user's own (ssh -F)"},
             {"--copy-report", "",
              "Copy the report program to a private folder on each host, and remove it after"}},
            [] { return false; },
            make};
}

}  // namespace speedgauge::fleet::ssh
