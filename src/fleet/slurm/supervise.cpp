#include "fleet/slurm/supervise.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>

#include "common/display.hpp"
#include "common/io.hpp"
#include "fleet/slurm/scheduler.hpp"
#include "process/child.hpp"
#include "process/stops.hpp"

namespace speedgauge::fleet {

namespace {

using Clock = std::chrono::steady_clock;

// TICK is how often the watch looks at what it keeps: the time limit, the
// stop's teardown and the progress line; LOOK is how often it asks Slurm
// for the state of a job that waits.
constexpr auto TICK = std::chrono::milliseconds(250);
constexpr auto LOOK = std::chrono::seconds(1);

// OVERRUN is how long past the time limit the fleet waits for srun once the
// job runs, for when Slurm itself cannot end it.
constexpr auto OVERRUN = std::chrono::minutes(5);

std::string minutesseconds(Clock::duration d)
{
    const auto s = std::chrono::duration_cast<std::chrono::seconds>(d).count();
    char text[32];
    std::snprintf(text, sizeof text, "%lld:%02lld", static_cast<long long>(s / 60),
                  static_cast<long long>(s % 60));
    return text;
}

// ProgressLine is the rewritten line on a terminal's standard error.
class ProgressLine {
  public:
    explicit ProgressLine(bool on) : on_(on) {}
    void show(const std::string &text)
    {
        if (on_ && text != shown_)
            writeall(STDERR_FILENO, "\r" + text + "\033[K");
        shown_ = text;
    }
    void clear()
    {
        if (on_ && !shown_.empty())
            writeall(STDERR_FILENO, std::string_view("\r\033[K"));
        shown_.clear();
    }

  private:
    bool on_;
    std::string shown_;
};

// Teardown ends srun and its job: told once, srun gets SIGTERM, the job is
// cancelled as soon as its id is known (also when srun gives it only after
// the stop), and srun's process group is killed when srun has not ended
// within the grace.
class Teardown {
  public:
    Teardown(process::Child &srun, Clock::duration grace) : srun_(srun), grace_(grace) {}
    void begin()
    {
        if (!begun_) {
            begun_ = true;
            since_ = Clock::now();
            srun_.signalleader(SIGTERM);
        }
    }
    bool begun() const { return begun_; }
    // overdue: killed a grace ago, and srun is still not reaped; it is no
    // longer waited for.
    bool overdue() const { return killed_ && Clock::now() - since_ > 2 * grace_; }
    // tick cancels what is to be cancelled and kills what overran. The
    // cancel drains srun's outputs while it runs, and no stop cuts it short.
    void tick(const std::optional<long> &job)
    {
        if (!begun_)
            return;
        if (job && *job != cancelled_) {
            scancel(*job, {{&srun_}, nullptr});
            cancelled_ = *job;
        }
        if (!killed_ && Clock::now() - since_ > grace_) {
            srun_.signal(SIGKILL);
            killed_ = true;
        }
    }

  private:
    process::Child &srun_;
    Clock::duration grace_;
    bool begun_ = false;
    Clock::time_point since_{};
    long cancelled_ = -1;  // the job cancelled, -1 for none
    bool killed_ = false;
};

// Watcher watches srun from its start to its end.
class Watcher {
  public:
    Watcher(process::Child &srun, Collector &collector, const Watch &watch, SrunRun &run,
            stops::Catching &stops)
        : srun_(srun), collector_(collector), watch_(watch), run_(run), stops_(stops),
          teardown_(srun, watch.grace), line_(watch.progress), start_(Clock::now()),
          lastlook_(start_)
    {
    }

    // passon writes the lines the collector keeps for standard error.
    void passon()
    {
        if (collector_.shown.empty())
            return;
        line_.clear();
        for (const std::string &text : collector_.shown)
            writeall(STDERR_FILENO, text + "\n");
        collector_.shown.clear();
    }

    // watch reads srun's outputs and the stops as they come, and every
    // TICK looks at what it keeps, until srun has ended or is given up.
    void watch()
    {
        for (;;) {
            const process::Woke woke = process::wait(srun_, Clock::now() + TICK, {{}, &stops_});
            if (woke == process::Woke::ended)
                return;
            if (woke == process::Woke::stopped) {
                run_.stopsignal = stops_.take();
                teardown_.begin();
            }
            tick();
            if (teardown_.overdue())
                return;
        }
    }

    // finish takes in what is left once srun has gone.
    void finish()
    {
        collector_.finish();
        run_.status = srun_.ended() ? srun_.status() : 128 + SIGKILL;
        teardown_.tick(collector_.job);
        line_.clear();
        passon();
    }

  private:
    void tick()
    {
        if (collector_.queued && !queuedat_) {
            queuedat_ = Clock::now();
            // Off a terminal there is no waiting line: one line says it.
            if (!watch_.progress && collector_.job)
                collector_.shown.push_back("speedgauge-fleet: job " +
                                           std::to_string(*collector_.job) +
                                           " is queued: it waits for Slurm to start it");
        }
        if (collector_.allocated && !runningat_)
            runningat_ = Clock::now();
        teardown_.tick(collector_.job);
        passon();
        overrun();
        const auto now = Clock::now();
        if (now - lastlook_ < LOOK)
            return;
        lastlook_ = now;
        lookatjob(now);
        showprogress(now);
    }

    // overrun ends a job that runs past its time limit and the margin.
    void overrun()
    {
        const auto now = Clock::now();
        if (!runningat_ || teardown_.begun() ||
            now - *runningat_ <= std::chrono::minutes(watch_.timelimit) + OVERRUN)
            return;
        collector_.shown.push_back("speedgauge-fleet: the job ran " +
                                   minutesseconds(now - *runningat_) + ", past its time limit of " +
                                   std::to_string(watch_.timelimit) + " min: it is cancelled");
        teardown_.begin();
        teardown_.tick(collector_.job);
        passon();
    }

    // lookatjob asks Slurm of a job that waits, and ends a wait that can
    // never end or that outlasted --wait.
    void lookatjob(Clock::time_point now)
    {
        if (!queuedat_ || runningat_ || teardown_.begun() || !collector_.job)
            return;
        const JobState job = jobstate(*collector_.job, {{&srun_}, &stops_});
        run_.waited = now - *queuedat_;
        if (job.state != "PENDING")
            return;
        run_.reason = job.reason;
        if (neverreason(job.reason)) {
            run_.never = job.reason;
        } else if (watch_.wait && run_.waited > *watch_.wait) {
            run_.waitedout = true;
        } else {
            line_.show("job " + std::to_string(*collector_.job) + " waiting: " +
                       display::visible(job.reason) + ", " + minutesseconds(run_.waited));
        }
        if (!run_.never.empty() || run_.waitedout) {
            teardown_.begin();
            teardown_.tick(collector_.job);
        }
    }

    void showprogress(Clock::time_point now)
    {
        if (!runningat_ || teardown_.begun() || collector_.nodecount <= 0)
            return;
        std::set<int> failed = collector_.printedother;
        for (const auto &[task, how] : collector_.news.ends)
            if (collector_.reported.count(task) == 0)
                failed.insert(task);
        line_.show(std::to_string(collector_.reported.size()) + " of " +
                   std::to_string(collector_.nodecount) + " nodes reported, " +
                   std::to_string(failed.size()) + " failed, " + minutesseconds(now - start_));
    }

    process::Child &srun_;
    Collector &collector_;
    const Watch &watch_;
    SrunRun &run_;
    stops::Catching &stops_;
    Teardown teardown_;
    ProgressLine line_;
    Clock::time_point start_;
    Clock::time_point lastlook_;
    std::optional<Clock::time_point> queuedat_;
    std::optional<Clock::time_point> runningat_;
};

// startsrun starts srun with its standard input from /dev/null and its two
// outputs on pipes, in a process group of its own, to get SIGTERM should
// this program die.
process::Child startsrun(const std::vector<std::string> &argv, SrunRun &run)
{
    process::Setup setup;
    setup.deathsignal = SIGTERM;
    process::Child srun = process::start(argv, setup);
    if (!srun.started())
        run.fault = srun.error() == ENOENT
                        ? "cannot run " + argv[0] +
                              ": it is not installed or not in PATH (is this a Slurm cluster?)"
                        : "cannot run " + argv[0] + ": " + std::strerror(srun.error());
    return srun;
}

}  // namespace

SrunRun runsrun(const std::vector<std::string> &argv, Collector &collector, const Watch &watch)
{
    SrunRun run;
    stops::Catching stops;
    process::Child srun = startsrun(argv, run);
    if (!srun.started())
        return run;
    run.started = true;
    Watcher watcher(srun, collector, watch, run, stops);
    // What srun says goes on as it comes, also while a question to Slurm runs.
    srun.onout([&collector](std::string_view data) { collector.out(data); });
    srun.onerr([&collector, &watcher](std::string_view data) {
        collector.err(data);
        watcher.passon();
    });
    watcher.watch();
    watcher.finish();
    return run;
}

}  // namespace speedgauge::fleet
