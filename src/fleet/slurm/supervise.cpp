#include "fleet/slurm/supervise.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>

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

// targetof is what a stop cancels and the last look looks at: the job, or
// inside an allocation the step; "" while srun has not named it.
std::string targetof(const Collector &collector, bool inside)
{
    if (inside)
        return collector.step;
    return collector.job ? std::to_string(*collector.job) : "";
}

// atleast keeps a bound from running out before a command can answer.
Clock::duration atleast(Clock::duration left)
{
    return std::max<Clock::duration>(left, std::chrono::seconds(1));
}

// HURRIED_GRACE is srun's grace when the controller cannot be reached.
constexpr auto HURRIED_GRACE = std::chrono::seconds(2);
// QUICK_LOOK bounds the last look at a job whose controller could already
// not be reached before srun ended.
constexpr auto QUICK_LOOK = std::chrono::seconds(5);

// Teardown ends srun and its job (inside an allocation, its step): told
// once, srun gets SIGTERM, the job is cancelled as soon as its id is known
// (also when srun gives it only after the stop), and srun's process group
// is killed when srun has not ended within the grace. A cancel that the
// controller does not answer takes no more than what is left of the grace.
class Teardown {
  public:
    Teardown(process::Child &srun, Clock::duration grace) : srun_(srun), grace_(grace) {}
    // begin starts the teardown; unreachable: the controller could not be
    // reached, so that neither srun nor scancel can cancel anything, and
    // srun is given no more than HURRIED_GRACE.
    void begin(bool unreachable = false)
    {
        if (!begun_) {
            begun_ = true;
            since_ = Clock::now();
            if (unreachable) {
                grace_ = std::min<Clock::duration>(grace_, HURRIED_GRACE);
                cancels_ = false;
            }
            srun_.signalleader(SIGTERM);
        }
    }
    bool begun() const { return begun_; }
    // taken: the controller took the cancel of the target; fault is why it
    // did not, "" when it was not asked.
    bool taken() const { return taken_; }
    const std::string &fault() const { return fault_; }
    // overdue: killed a grace ago, and srun is still not reaped; it is no
    // longer waited for.
    bool overdue() const { return killed_ && Clock::now() - since_ > 2 * grace_; }
    // tick cancels what is to be cancelled and kills what overran. The
    // cancel drains srun's outputs while it runs, and no stop cuts it short.
    void tick(const std::string &target)
    {
        if (!begun_)
            return;
        if (cancels_ && !target.empty() && target != cancelled_ && !killed_) {
            // A controller that answers takes a fraction of a second; one that
            // does not leaves srun HURRIED_GRACE.
            const std::string fault = scancel(target, {{&srun_}, nullptr}, HURRIED_GRACE);
            cancelled_ = target;
            taken_ = fault.empty();
            if (!taken_) {
                fault_ = fault;
                grace_ = std::min<Clock::duration>(grace_, HURRIED_GRACE);
            }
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
    bool cancels_ = true;    // false when the controller cannot be reached
    std::string cancelled_;  // the job or step cancelled, "" for none
    bool taken_ = false;
    std::string fault_;
    bool killed_ = false;
};

// pausefor waits a while, or less when a stop comes; it tells whether one did.
bool pausefor(Clock::duration d, const stops::Catching &stops)
{
    return process::watch({}, Clock::now() + d, {{}, &stops}).how == process::Watched::How::stopped;
}

// SETTLE is how long a job that srun has left is given to end of itself
// before it is cancelled: srun tells the controller as it goes.
constexpr auto SETTLE = std::chrono::seconds(2);

// takestop takes a stop that was told, keeping the first one's signal; it
// tells whether one was.
bool takestop(SrunRun &run, stops::Catching &stops)
{
    const int signo = stops.take();
    if (run.stopsignal == 0)
        run.stopsignal = signo;
    return signo != 0;
}

// cancelnow cancels what a stop during the last look leaves, once, within
// HURRIED_GRACE and whatever stop comes: cancelled only when the controller
// took it.
void cancelnow(const std::string &what, SrunRun &run)
{
    const std::string fault = scancel(what, {}, HURRIED_GRACE);
    if (fault.empty()) {
        run.left = Left::cancelled;
        return;
    }
    if (run.unreachable.empty())
        run.unreachable = fault;
    run.left = Left::unknown;
}

// lastlook looks at the job (or step) once srun has gone, and cancels it
// when it is still there; a controller that cannot be reached is asked
// again every second for watch.askagain, or for QUICK_LOOK when it could
// already not be reached before (HURRIED_GRACE after a stop). A stop while
// it looks ends the looking and cancels what it looked at.
void lastlook(const std::string &what, const Watch &watch, SrunRun &run, stops::Catching &stops)
{
    run.target = what;
    if (what.empty())
        return;
    const Clock::duration quick = run.stopsignal != 0 ? HURRIED_GRACE : QUICK_LOOK;
    const auto deadline =
        Clock::now() + (run.unreachable.empty() ? watch.askagain
                                                : std::min<Clock::duration>(watch.askagain, quick));
    bool settled = false;
    bool cancelled = false;
    for (;;) {
        const auto bound = atleast(deadline - Clock::now());
        const JobState state = watch.inside ? stepstate(what, {{}, &stops}, bound)
                                            : jobstate(what, {{}, &stops}, bound);
        if (state.interrupted && takestop(run, stops)) {
            cancelnow(what, run);
            return;
        }
        run.unreachable = state.unreachable;
        // Slurm cannot be asked at all (no squeue, no configuration): there
        // is nothing to look at.
        if (nolongerholds(state) || (state.unreachable.empty() && state.state.empty())) {
            run.left = cancelled ? Left::cancelled : Left::nothing;
            return;
        }
        if (state.unreachable.empty()) {
            // It is there: given a moment to end of itself, then cancelled,
            // and then it is ending.
            if (cancelled && Clock::now() >= deadline) {
                run.left = Left::cancelled;
                return;
            }
            if (settled && !cancelled) {
                scancel(what, {}, bound);
                cancelled = true;
            }
            const bool stopped = pausefor(settled ? std::chrono::seconds(1) : SETTLE, stops);
            settled = true;
            if (stopped && takestop(run, stops)) {
                cancelnow(what, run);
                return;
            }
            continue;
        }
        if (Clock::now() >= deadline)
            break;
        if (pausefor(std::chrono::seconds(1), stops) && takestop(run, stops)) {
            cancelnow(what, run);
            return;
        }
    }
    run.left = Left::unknown;
}

// Watcher watches srun from its start to its end.
class Watcher {
  public:
    Watcher(process::Child &srun, Collector &collector, const Watch &watch, SrunRun &run,
            stops::Catching &stops)
        : srun_(srun), collector_(collector), watch_(watch), run_(run), stops_(stops),
          teardown_(srun, watch.grace), line_(watch.progress), start_(Clock::now()),
          askedat_(start_)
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
            if (woke == process::Woke::stopped && takestop(run_, stops_))
                teardown_.begin(!run_.unreachable.empty());
            tick();
            if (teardown_.overdue())
                return;
        }
    }

    // aftersrun takes in what is left once srun has gone, and looks a last
    // time at the job or step.
    void aftersrun()
    {
        collector_.closeoutputs();
        run_.status = srun_.ended() ? srun_.status() : 128 + SIGKILL;
        run_.signal = srun_.ended() ? srun_.termsignal() : SIGKILL;
        teardown_.tick(target());
        run_.cancelled = teardown_.taken();
        if (run_.unreachable.empty() && unreachable(teardown_.fault()))
            run_.unreachable = teardown_.fault();
        line_.clear();
        passon();
        lastlook(target(), watch_, run_, stops_);
    }

  private:
    std::string target() const { return targetof(collector_, watch_.inside); }

    // end begins the teardown, and cancels what can be cancelled yet.
    void end(bool unreachable = false)
    {
        teardown_.begin(unreachable);
        teardown_.tick(target());
    }

    // started tells whether what --wait waits for has begun: the job, or
    // inside an allocation the step.
    bool started() const { return watch_.inside ? !collector_.step.empty() : collector_.allocated; }

    void tick()
    {
        const auto now = Clock::now();
        if (!queuedat_ && (collector_.queued || !collector_.stepwaits.empty())) {
            queuedat_ = now;
            // Off a terminal there is no waiting line: one line says it.
            if (!watch_.progress && collector_.job)
                collector_.shown.push_back("speedgauge-fleet: " +
                                           (collector_.stepwaits.empty()
                                                ? "job " + std::to_string(*collector_.job) +
                                                      " is queued: it waits for Slurm to start it"
                                                : "the step waits in job " +
                                                      std::to_string(*collector_.job) + ": " +
                                                      display::visible(collector_.stepwaits)));
        }
        if (started() && !runningat_)
            runningat_ = now;
        teardown_.tick(target());
        passon();
        overrun();
        waitedout();
        if (now - askedat_ < LOOK)
            return;
        askedat_ = now;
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
        end();
        passon();
    }

    // waitedout ends a wait longer than --wait, from srun's start, whatever
    // Slurm says or does not say.
    void waitedout()
    {
        if (!watch_.wait || started() || teardown_.begun() || Clock::now() - start_ <= *watch_.wait)
            return;
        run_.waitedout = true;
        if (!collector_.stepwaits.empty())
            run_.reason = collector_.stepwaits;
        end(!run_.unreachable.empty());
    }

    // lookatjob asks Slurm of a job that waits for the reason it waits, and
    // ends a wait that can never end; the question takes no longer than
    // what is left of --wait.
    void lookatjob(Clock::time_point now)
    {
        if (started() || teardown_.begun() || !collector_.job || watch_.inside || !queuedat_)
            return;
        const auto bound =
            watch_.wait ? atleast(*watch_.wait - (now - start_)) : Clock::duration(QUERY_BOUND);
        const JobState job = jobstate(target(), {{&srun_}, &stops_}, bound);
        // A stop cut the question short: the watch takes it next.
        if (job.interrupted)
            return;
        run_.unreachable = job.unreachable;
        if (!job.unreachable.empty()) {
            line_.show("job " + std::to_string(*collector_.job) +
                       " waiting: the controller cannot be reached, " +
                       minutesseconds(Clock::now() - start_));
            return;
        }
        if (job.state != "PENDING")
            return;
        run_.reason = job.reason;
        if (neverreason(job.reason)) {
            run_.never = job.reason;
            end();
            return;
        }
        line_.show("job " + std::to_string(*collector_.job) + " waiting: " +
                   display::visible(job.reason) + ", " + minutesseconds(Clock::now() - start_));
    }

    void showprogress(Clock::time_point now)
    {
        if (!started() && !collector_.stepwaits.empty() && !teardown_.begun() && collector_.job)
            line_.show("job " + std::to_string(*collector_.job) +
                       ", step waiting: " + display::visible(collector_.stepwaits) + ", " +
                       minutesseconds(now - start_));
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
    Clock::time_point askedat_;  // when Slurm was last asked of the job that waits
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
    watcher.aftersrun();
    return run;
}

}  // namespace speedgauge::fleet
