#include "fleet/gridengine/watch.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <set>

#include "common/display.hpp"
#include "common/io.hpp"
#include "common/lines.hpp"
#include "fleet/gridengine/qmaster.hpp"
#include "fleet/lines/rawform.hpp"

namespace speedgauge::fleet::ge {

namespace {

// LOOK is how often the jobs are looked at and their files read.
constexpr auto LOOK = std::chrono::seconds(1);
// ASK_AGAIN is how long a qmaster that cannot be reached is asked again
// before the run gives up on it.
constexpr auto ASK_AGAIN = std::chrono::seconds(60);
// ACCOUNTING is how long a job that has left qstat is asked of qacct, which
// has it once the qmaster has written its record.
constexpr auto ACCOUNTING = std::chrono::seconds(10);
// OVERRUN is how long past its h_rt a job is waited for before it is
// deleted, for when Grid Engine itself cannot end it.
constexpr auto OVERRUN = std::chrono::minutes(5);
// GONE is how long the jobs deleted at a stop are waited for to leave.
constexpr auto GONE = std::chrono::seconds(15);

// Watchdog deletes the run's jobs should this program die before it has
// seen them end, killed or crashed: a process of its own, which outlives
// it, is told each job's number as it is submitted, on a pipe whose other
// end only this program holds; at the pipe's end with no "done" it runs
// qdel of every job it was told. A run that ends as it should tells it
// done and waits for it.
class Watchdog {
  public:
    Watchdog()
    {
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) != 0)
            return;
        process::Setup setup;
        setup.in = process::Stream::descriptor(ends[0]);
        setup.out = process::Stream::null();
        setup.err = process::Stream::null();
        setup.deathsignal = 0;
        setup.ignored = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};
        setup.closed = {ends[1]};
        child_ = process::startfunction([] { deletelater(); }, setup);
        close(ends[0]);
        if (child_.started())
            write_ = ends[1];
        else
            close(ends[1]);
    }
    ~Watchdog() { done(); }
    Watchdog(const Watchdog &) = delete;
    Watchdog &operator=(const Watchdog &) = delete;

    void job(long id)
    {
        if (write_ >= 0 && !writeall(write_, std::to_string(id) + "\n"))
            closewrite();
    }
    // done tells it the jobs need it no more, and waits a moment for it.
    void done()
    {
        if (write_ < 0)
            return;
        writeall(write_, std::string_view("done\n"));
        closewrite();
        process::wait(child_, process::Clock::now() + std::chrono::seconds(2));
    }

    // abandon leaves the jobs to it: it deletes them now, as it would at
    // this program's death.
    void abandon()
    {
        if (write_ >= 0)
            closewrite();
    }

  private:
    void closewrite()
    {
        close(write_);
        write_ = -1;
    }
    // deletelater is the watchdog's own body.
    [[noreturn]] static void deletelater()
    {
        std::string told;
        char buffer[4096];
        ssize_t n = 0;
        while ((n = ::read(STDIN_FILENO, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR))
            if (n > 0)
                told.append(buffer, static_cast<std::size_t>(n));
        std::vector<std::string> argv{"qdel"};
        bool finished = false;
        alllines(told, [&](std::string_view line) {
            if (line == "done")
                finished = true;
            else if (!line.empty())
                argv.emplace_back(line);
        });
        if (finished || argv.size() == 1)
            _exit(0);
        std::vector<char *> args;
        args.reserve(argv.size() + 1);
        for (std::string &a : argv)
            args.push_back(a.data());
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }

    process::Child child_;
    int write_ = -1;
};

class Runner {
  public:
    Runner(std::vector<Task> &tasks, std::string queue, Collector &collector,
           const RunOptions &options, const RunRequest &request)
        : tasks_(tasks), collector_(collector), options_(options), request_(request),
          queue_(std::move(queue))
    {
    }

    Ending run();

  private:
    void passon();
    void read(std::size_t t, bool atend);
    void readall(bool atend);
    bool submit();
    void look();
    void account(std::size_t t);
    bool deletejobs(const std::vector<std::size_t> &which, const char *why);
    bool waitgone(const std::vector<std::size_t> &which);
    std::vector<std::size_t> unended() const;
    std::string jobsnamed(const std::vector<std::size_t> &which) const;
    void finish();
    Ending stopped(int signo);

    std::vector<Task> &tasks_;
    Collector &collector_;
    const RunOptions &options_;
    const RunRequest &request_;
    std::string queue_;
    stops::Catching stops_;
    Watchdog watchdog_;
    process::Also also_{{}, &stops_};
    std::string unreachable_;  // the last words of a qmaster that could not be reached
    std::optional<Clock::time_point> unreachablesince_;
    std::string deletefault_;  // why a delete was not taken, "" when it was
    std::size_t waitedout_ = 0;
    std::string submitfault_;
};

void Runner::passon()
{
    for (const std::string &text : collector_.shown)
        writeall(STDERR_FILENO, text + "\n");
    collector_.shown.clear();
}

void Runner::read(std::size_t t, bool atend)
{
    Task &task = tasks_[t];
    if (task.done)
        return;
    task.done = atend;
    // A file is open only while it is read, so that a run of many hosts
    // holds one descriptor, not two a host.
    for (int which = 0; which < 2; which++) {
        const int fd = open((which == 0 ? task.out : task.err).c_str(), O_RDONLY | O_CLOEXEC);
        task.seen[which] = task.seen[which] || fd >= 0;
        if (fd >= 0) {
            char buffer[65536];
            ssize_t n = 0;
            while ((n = pread(fd, buffer, sizeof buffer, task.read[which])) > 0) {
                task.read[which] += n;
                task.labels[which].add(collector_,
                                       std::string_view(buffer, static_cast<std::size_t>(n)));
            }
            close(fd);
        }
        if (atend)
            task.labels[which].end(collector_);
    }
}

void Runner::readall(bool atend)
{
    for (std::size_t t = 0; t < tasks_.size(); t++)
        if (!tasks_[t].ended || atend)
            read(t, atend);
    passon();
}

std::vector<std::size_t> Runner::unended() const
{
    std::vector<std::size_t> which;
    for (std::size_t t = 0; t < tasks_.size(); t++)
        if (tasks_[t].job && !tasks_[t].ended)
            which.push_back(t);
    return which;
}

std::string Runner::jobsnamed(const std::vector<std::size_t> &which) const
{
    std::string ids;
    for (const std::size_t t : which)
        ids += (ids.empty() ? "" : " ") + std::to_string(*tasks_[t].job);
    return ids;
}

// submit submits a job for each host in turn; false when one could not be
// submitted, or a stop came, with the reason kept.
bool Runner::submit()
{
    for (std::size_t t = 0; t < tasks_.size(); t++) {
        Task &task = tasks_[t];
        TaskJob job;
        job.queue = queue_;
        job.host = task.host;
        job.folder = task.out.substr(0, task.out.rfind('/'));
        job.out = task.out;
        job.err = task.err;
        job.timelimit = options_.timelimit;
        job.exclusive = task.exclusive;
        job.report = options_.report;
        job.reportargs = options_.reportargs;
        const Asked a = ask(qsubargv(job), also_);
        if (a.interrupted)
            return false;
        const auto id = a.ok ? jobid(a.out) : std::nullopt;
        // What qsub says of a job it takes (a warning) is said once for
        // all the jobs that it says it of.
        if (id && !a.error.empty())
            collector_.clientsaid(a.error, static_cast<int>(t));
        if (!id) {
            submitfault_ = "qsub could not submit the job of " + display::visible(task.host) +
                           (a.ok ? " (it named no job: " + std::string(trimmed(a.out)) + ")"
                            : a.unreachable ? ": the qmaster cannot be reached (" + a.fault + ")"
                                            : " (" + a.fault + ")");
            if (a.unreachable)
                unreachable_ = a.fault;
            return false;
        }
        task.job = id;
        watchdog_.job(*id);
        task.submitted = Clock::now();
    }
    return true;
}

void Runner::account(std::size_t t)
{
    Task &task = tasks_[t];
    // The job has gone: its files are whole.
    read(t, true);
    // A job the fleet deleted for a reason of its own (the wait, an error
    // state) ends by that reason, and one deleted before it ran has no
    // record. A task that printed lines needs no word of its end: qacct,
    // which reads the whole accounting file, is asked only of the others.
    const int number = static_cast<int>(t);
    if ((task.deleted && collector_.news.ends.count(number) != 0) ||
        collector_.news.lines.count(number) != 0) {
        task.ended = true;
        return;
    }
    const Asked a = ask({"qacct", "-j", std::to_string(*task.job)}, also_);
    const Accounted got = a.ok ? accounted(a.out) : Accounted{};
    if (!got.known && Clock::now() - *task.leftat < ACCOUNTING && !a.interrupted)
        return;  // asked again at the next look
    task.ended = true;
    std::string how = task.deleted && !got.known ? "deleted" : endtext(got, options_.timelimit);
    if (!got.known && !a.ok)
        how += " (qacct: " + a.fault + ")";
    if (!task.seen[0] && got.known && got.failed == 0)
        how += "; its output file " + task.out +
               " never came here, which it does when the raw file's folder is not one the "
               "hosts share";
    collector_.news.ends[number] = how;
}

bool Runner::deletejobs(const std::vector<std::size_t> &which, const char *why)
{
    if (which.empty())
        return true;
    std::vector<std::string> argv{"qdel"};
    for (const std::size_t t : which)
        argv.push_back(std::to_string(*tasks_[t].job));
    // A stop has been taken by now: a second one does not cut the delete short.
    const Asked a = ask(argv, {}, ASK_BOUND);
    for (const std::size_t t : which) {
        tasks_[t].deleted = true;
        if (!tasks_[t].started)
            collector_.news.ends[static_cast<int>(t)] = why;
    }
    // qdel fails for a job that left in the meantime: whether the delete
    // was taken is what qstat shows after it.
    if (!a.ok) {
        deletefault_ = a.fault;
        if (a.unreachable)
            unreachable_ = a.fault;
    }
    return a.ok;
}

void Runner::look()
{
    const Asked a = ask({"qstat"}, also_);
    if (a.interrupted)
        return;
    const Clock::time_point now = Clock::now();
    if (!a.ok) {
        if (!unreachablesince_) {
            unreachablesince_ = now;
            collector_.shown.push_back("speedgauge-fleet: Grid Engine cannot be asked of the "
                                       "jobs (" +
                                       display::visible(a.fault) + "); asking again");
        }
        unreachable_ = a.fault;
        return;
    }
    if (unreachablesince_)
        collector_.shown.emplace_back("speedgauge-fleet: Grid Engine answers again");
    unreachablesince_.reset();
    unreachable_.clear();
    const std::map<long, std::string> states = jobstates(a.out);
    std::vector<std::size_t> waitedout;
    for (std::size_t t = 0; t < tasks_.size(); t++) {
        Task &task = tasks_[t];
        if (!task.job || task.ended)
            continue;
        const auto found = states.find(*task.job);
        if (found == states.end()) {
            if (!task.leftat)
                task.leftat = now;
            account(t);
            continue;
        }
        const std::string &state = found->second;
        if (state.find('E') != std::string::npos && !task.deleted) {
            const Asked why = ask({"qstat", "-j", std::to_string(*task.job)}, also_);
            const std::string reason = why.ok ? waitreason(why.out) : "";
            deletejobs({t}, "");
            collector_.news.ends[static_cast<int>(t)] =
                "Grid Engine put its job in an error state (" + display::visible(state) +
                (reason.empty() ? "" : ": " + display::visible(reason)) + "); it is deleted";
            task.started = true;  // its end is said, not the wait's
            continue;
        }
        if (state.find('r') != std::string::npos || state.find('t') != std::string::npos) {
            if (!task.started)
                task.startedat = now;
            task.started = true;
        }
        if (!task.started && !task.deleted && request_.waitminutes &&
            now - task.submitted >
                std::chrono::duration<double, std::ratio<60>>(*request_.waitminutes))
            waitedout.push_back(t);
        if (task.started && !task.deleted &&
            now - task.startedat > std::chrono::minutes(options_.timelimit) + OVERRUN) {
            deletejobs({t}, "");
            collector_.shown.push_back("speedgauge-fleet: the job of " +
                                       display::visible(task.host) +
                                       " ran past its h_rt by more than 5 min: it is deleted");
        }
    }
    if (!waitedout.empty()) {
        std::string reason;
        const Asked why =
            ask({"qstat", "-j", std::to_string(*tasks_[waitedout.front()].job)}, also_);
        if (why.ok)
            reason = waitreason(why.out);
        const std::string words =
            "never started: it waited " + minutestext(*request_.waitminutes) + " min (--wait)" +
            (reason.empty() ? "" : " (" + display::visible(reason) + ")") + " and is deleted";
        deletejobs(waitedout, words.c_str());
        waitedout_ += waitedout.size();
    }
}

// waitgone waits, within GONE, for the jobs of which to leave qstat; true
// when they have.
bool Runner::waitgone(const std::vector<std::size_t> &which)
{
    const Clock::time_point deadline = Clock::now() + GONE;
    while (true) {
        const Asked a = ask({"qstat"}, {}, ASK_BOUND);
        if (a.ok) {
            const std::map<long, std::string> states = jobstates(a.out);
            if (std::none_of(which.begin(), which.end(),
                             [&](std::size_t t) { return states.count(*tasks_[t].job) != 0; }))
                return true;
        } else if (a.unreachable) {
            unreachable_ = a.fault;
            deletefault_ = a.fault;
        }
        if (Clock::now() >= deadline)
            return false;
        process::watch({}, std::min(deadline, Clock::now() + std::chrono::milliseconds(500)));
    }
}

void Runner::finish()
{
    readall(true);
    collector_.closeoutputs();
    passon();
    for (const Silent &s :
         silenttasks(static_cast<int>(tasks_.size()), collector_.news, "Grid Engine"))
        collector_.writeraw(nolinetext(s.node, s.task, s.why));
}

Ending Runner::stopped(int signo)
{
    Ending e;
    // The jobs still listed are deleted; those that have left are done.
    std::vector<std::size_t> left;
    for (const std::size_t t : unended())
        if (!tasks_[t].leftat)
            left.push_back(t);
    deletejobs(left, "deleted at a stop");
    const bool taken = left.empty() || waitgone(left);
    if (!taken)
        watchdog_.abandon();
    for (const std::size_t t : unended())
        tasks_[t].ended = true;
    readall(true);
    collector_.closeoutputs();
    passon();
    e.outcome = stops::Outcome::stopped(signo);
    e.oneline = true;
    const std::string ids = jobsnamed(left);
    e.before = "stopped by signal " + std::to_string(signo) + "; " +
               (left.empty() ? std::string("no job of the run was left; ")
                : taken      ? "the jobs left are deleted (" + ids + "); "
                             : "");
    if (!taken)
        e.after =
            "Grid Engine " +
            (deletefault_.empty() ? std::string("still lists them after a delete")
                                  : "took no delete (" + display::visible(deletefault_) + ")") +
            ": jobs " + ids + " may still be there; delete them with 'qdel " + ids +
            "' once the qmaster answers";
    return e;
}

Ending Runner::run()
{
    for (std::size_t t = 0; t < tasks_.size(); t++)
        collector_.news.nodes[static_cast<int>(t)] = tasks_[t].host;
    const bool submitted = submit();
    if (const int signo = stops_.take(); signo != 0)
        return stopped(signo);
    if (!submitted) {
        const std::vector<std::size_t> left = unended();
        const bool taken = deletejobs(left, "deleted: another job could not be submitted");
        for (const std::size_t t : left)
            tasks_[t].ended = true;
        readall(true);
        collector_.closeoutputs();
        passon();
        Ending e;
        e.outcome = EXIT_FAILURE;
        e.before = submitfault_ +
                   (left.empty() ? std::string()
                    : taken      ? "; the jobs submitted are deleted (" + jobsnamed(left) + ")"
                                 : "; the jobs submitted may still be there: " + jobsnamed(left));
        return e;
    }
    while (!unended().empty()) {
        const process::Watched w = process::watch({}, Clock::now() + LOOK, also_);
        if (w.how == process::Watched::How::stopped)
            break;
        readall(false);
        look();
        passon();
        if (unreachablesince_ && Clock::now() - *unreachablesince_ > ASK_AGAIN)
            break;
    }
    if (const int signo = stops_.take(); signo != 0)
        return stopped(signo);
    Ending e;
    const std::vector<std::size_t> left = unended();
    if (!left.empty())
        watchdog_.abandon();
    for (const std::size_t t : left) {
        tasks_[t].ended = true;
        collector_.news.ends[static_cast<int>(t)] =
            "Grid Engine could not be asked how it ended (" + display::visible(unreachable_) + ")";
    }
    finish();
    e.summarized = true;
    e.outcome = left.empty() && waitedout_ == 0 ? EXIT_SUCCESS : EXIT_FAILURE;
    if (waitedout_ > 0)
        e.before = "gave up after waiting " + minutestext(*request_.waitminutes) + " min for " +
                   std::to_string(waitedout_) + (waitedout_ == 1 ? " job" : " jobs") +
                   " to start; " +
                   (!deletefault_.empty()
                        ? "they may still be there (" + display::visible(deletefault_) + ")"
                    : waitedout_ == 1 ? "it is deleted"
                                      : "they are deleted");
    if (!left.empty())
        e.after =
            "the qmaster could not be reached for " +
            std::to_string(std::chrono::duration_cast<std::chrono::seconds>(ASK_AGAIN).count()) +
            " s (" + display::visible(unreachable_) + "): jobs " + jobsnamed(left) +
            " may still be there; delete them with 'qdel " + jobsnamed(left) + "' once it answers";
    return e;
}

}  // namespace

Ending runjobs(std::vector<Task> &tasks, const std::string &queue, Collector &collector,
               const RunOptions &options, const RunRequest &request)
{
    Runner runner(tasks, queue, collector, options, request);
    return runner.run();
}

}  // namespace speedgauge::fleet::ge
