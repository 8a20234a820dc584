/*
 * Carries a run from the start of its tasks to its outcome. run() has the engine start them, then
 * watch() repeats a cycle: wait for a child, a stop or a tick, look at the engine when a look is
 * due, keep the bounds, show progress. Looks write what they learn into tasks_ and the
 * unreachable_ state, and the bounds, the progress line and the outcome read it there. Ending a
 * task is gradual: endtasks() marks it and asks the engine, and it counts as ended once a look
 * says so or its graces run out. lastlook() then checks for units still held, before decide()
 * picks the outcome.
 */
#include "fleet/run/loop.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "common/display.hpp"
#include "common/io.hpp"
#include "common/numbers.hpp"
#include "fleet/lines/rawform.hpp"

namespace speedgauge::fleet {

namespace {

// Fractions of a second are cut off and minutes do not roll over into hours: 3725.9 s gives
// "62:05".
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
        // Text already on the line is not written again, and the erase after it removes the tail
        // of a longer text before it.
        if (on_ && text != shown_)
            writeall(STDERR_FILENO, "\r" + text + "\033[K");
        shown_ = text;
    }
    void clear()
    {
        // With no line standing this writes nothing, so it can be called before any message.
        // Emptying shown_ makes the next show() draw again even if its text is the same.
        if (on_ && !shown_.empty())
            writeall(STDERR_FILENO, std::string_view("\r\033[K"));
        shown_.clear();
    }

  private:
    bool on_;
    std::string shown_;
};

// A task as the loop knows it.
struct Task {
    // Ended is final: later looks skip such a task. A task seen running is not put back to
    // waiting.
    Phase phase = Phase::waiting;
    std::string id;
    bool queued = false;
    bool never = false;  // waiting for what can never come, on two looks
    int neverlooks = 0;  // the looks in a row that said so
    std::string reason;  // the engine's last words of it: why it waits, how it ended
    bool began = false;  // seen running, or ended by its scheduler
    // When a look first saw it running, which can be later than its true start; the time limit is
    // counted from here.
    std::optional<Clock::time_point> running;
    // The loop's own end of it: why, when, whether ended hard, and how its
    // end is said.
    std::optional<Why> endedfor;
    // Set when the task is told to end and set again at the hard end, so that each of the two
    // steps has a full grace.
    Clock::time_point endedat{};
    bool hard = false;
    std::string words;
};

// Good for one run. It keeps references to what it is given, so those must outlive it.
class Loop {
  public:
    Loop(Engine &engine, Gathering &gathering, const RunRequest &request, const LoopRequest &loop,
         stops::Catching &stops)
        : engine_(engine), gathering_(gathering), request_(request), loop_(loop),
          bounds_(loop.bounds), stops_(stops), naming_(engine.naming()), line_(loop.progress)
    {
    }

    RunOutcome run();

  private:
    // asking is how the engine may ask: draining its own processes, cut
    // short by a stop, by the time given.
    Asking asking(Clock::time_point by = Clock::time_point::max()) const
    {
        return {{engine_.children(), &stops_}, by};
    }
    bool ended(const Task &t) const { return t.phase == Phase::ended; }
    std::vector<int> unended() const;
    std::vector<std::string> ids(const std::vector<int> &tasks) const;
    // A controller away, at the last look or when it was told to end tasks,
    // can end none of them: their grace is hurried.
    Clock::duration grace() const
    {
        return unreachable_.empty() && endfault_.empty() ? bounds_.grace : bounds_.hurried;
    }
    void takestop();
    // say writes a line of the loop's own to standard error.
    void say(const std::string &text)
    {
        // The progress line goes first, or the message would be written onto the end of it; the
        // next showprogress() draws the line anew.
        line_.clear();
        writeall(STDERR_FILENO, text + "\n");
    }
    void watch();
    void lookonce(bool reasons = false);
    void keepbounds();
    void endtasks(const std::vector<int> &tasks, Why why);
    std::string endwords(const Task &task, Why why) const;
    void notice();
    void showprogress();
    Left lastlook();
    Left endnow(const std::vector<std::string> &held);
    void decide();
    void writesilent();

    Engine &engine_;
    Gathering &gathering_;
    const RunRequest &request_;
    const LoopRequest &loop_;
    const Bounds &bounds_;
    stops::Catching &stops_;
    const Naming naming_;
    ProgressLine line_;
    std::vector<Task> tasks_;
    std::set<std::string> units_;
    Clock::time_point start_{};
    // 0 until the first stop, whose signal it then keeps. Once it is set, the wait and time limit
    // are no longer checked and progress is no longer shown.
    int stopsignal_ = 0;
    std::string startfault_;
    std::string failed_;
    std::string unreachable_;
    std::string endfault_;  // why an end could not be taken, the controller away
    // The first look of an unbroken row that got no answer. One answer resets it, so separate
    // short outages do not add up to the bound.
    std::optional<Clock::time_point> unreachablesince_;
    bool gaveup_ = false;
    bool noticed_ = false;
    RunOutcome o_;
};

std::vector<int> Loop::unended() const
{
    std::vector<int> which;
    for (std::size_t t = 0; t < tasks_.size(); t++)
        if (!ended(tasks_[t]))
            which.push_back(static_cast<int>(t));
    return which;
}

// Tasks can share an id, and one not yet known is empty: "7", "7", "", "8" gives "7", "8".
std::vector<std::string> Loop::ids(const std::vector<int> &tasks) const
{
    std::vector<std::string> found;
    for (const int t : tasks) {
        const std::string &id = tasks_[static_cast<std::size_t>(t)].id;
        if (!id.empty() && std::find(found.begin(), found.end(), id) == found.end())
            found.push_back(id);
    }
    return found;
}

void Loop::takestop()
{
    // A stop after the first changes nothing here: the tasks have been told already, and the first
    // signal is the one the outcome reports.
    const int signo = stops_.take();
    if (signo == 0 || stopsignal_ != 0)
        return;
    stopsignal_ = signo;
    endtasks(unended(), Why::stop);
}

RunOutcome Loop::run()
{
    // Gathered text shares the terminal with the progress line, so it is written through here with
    // that line cleared first. The callback holds this Loop, which must be alive whenever it is
    // called.
    gathering_.onshown([this](const std::string &text) {
        line_.clear();
        writeall(STDERR_FILENO, text + "\n");
    });
    tasks_.resize(static_cast<std::size_t>(std::max(0, gathering_.tasks())));
    o_.waitminutes = loop_.wait ? loop_.wait->count() : 0;
    start_ = Clock::now();
    startfault_ = engine_.start(gathering_, request_, asking());
    // Set again so that the wait and the elapsed time leave out however long the engine took to
    // start.
    start_ = Clock::now();
    if (!startfault_.empty()) {
        // What was started before the fault is ended, and waited for.
        lookonce();
        o_.fault = startfault_;
        // After the look, a task with an id was taken by the engine and must be ended. One without
        // an id is marked ended at once, since no later look may ever report it and watch() would
        // keep waiting for it.
        std::vector<int> taken;
        for (std::size_t t = 0; t < tasks_.size(); t++)
            if (!tasks_[t].id.empty())
                taken.push_back(static_cast<int>(t));
        for (std::size_t t = 0; t < tasks_.size(); t++)
            if (tasks_[t].id.empty())
                tasks_[t].phase = Phase::ended;
        endtasks(taken, Why::start);
    }
    // Takes a stop that came during the start. With no task left, watch() returns before it would
    // take one.
    takestop();
    watch();
    engine_.finish();
    gathering_.closeoutputs();
    line_.clear();
    o_.left = lastlook();
    // This follows lastlook() because a stop taken there also makes the run a stopped one, and it
    // precedes summarized(), which reads the outcome set here.
    decide();
    if (summarized(o_))
        writesilent();
    return o_;
}

void Loop::watch()
{
    // The first look is a look after the start: a scheduler's first word of
    // a job it has just been given is not yet its last.
    auto nextlook = Clock::now() + bounds_.look;
    for (;;) {
        if (unended().empty() || gaveup_)
            return;
        // Sleeps until the next look or for one tick, whichever is sooner. With looks 5 s apart
        // and a 1 s tick, it would wake about five times a look, which keeps the bounds and the
        // elapsed time current between looks.
        const process::Woke woke = process::waitany(
            engine_.children(), std::min(nextlook, Clock::now() + bounds_.tick), {{}, &stops_});
        if (woke == process::Woke::stopped)
            takestop();
        // A child's end is looked into at once. The next look is timed from the end of this one,
        // so slow looks do not follow each other without a gap.
        if (woke == process::Woke::ended || Clock::now() >= nextlook) {
            lookonce();
            nextlook = Clock::now() + bounds_.look;
        }
        keepbounds();
        notice();
        showprogress();
    }
}

void Loop::lookonce(bool reasons)
{
    // A look takes no longer than what is left of a wait that runs.
    auto by = Clock::time_point::max();
    // At least a second is left, so that a look made as the wait runs out can still get an answer.
    // For a wait of 10 min, a look at 9:57 has 3 s and one at 12:00 has 1 s.
    if (loop_.wait && stopsignal_ == 0)
        by = std::max(start_ + std::chrono::duration_cast<Clock::duration>(*loop_.wait),
                      Clock::now() + std::chrono::seconds(1));
    const Look l = engine_.look(asking(by), reasons);
    if (l.interrupted)
        return;  // the watch takes the stop
    const auto now = Clock::now();
    if (!l.unreachable.empty()) {
        // Said once an outage; further looks without an answer only renew the reason.
        if (!unreachablesince_) {
            unreachablesince_ = now;
            say("speedgauge-fleet: " + naming_.scheduler + " cannot be asked of the " +
                naming_.unit + "s (" + display::visible(l.unreachable) + "); asking again");
        }
        unreachable_ = l.unreachable;
    } else {
        if (unreachablesince_)
            say("speedgauge-fleet: " + naming_.scheduler + " answers again");
        unreachablesince_.reset();
        unreachable_.clear();
    }
    if (!l.failed.empty())
        failed_ = l.failed;
    // A look that lists fewer tasks than the run has leaves the others as they were.
    for (std::size_t t = 0; t < tasks_.size() && t < l.tasks.size(); t++) {
        Task &task = tasks_[t];
        const TaskLook &seen = l.tasks[t];
        if (ended(task))
            continue;
        if (!seen.id.empty()) {
            task.id = seen.id;
            units_.insert(seen.id);
        }
        task.queued = seen.queued;
        // A reason that can never clear holds on a second look: right after
        // a controller's start or a node's return, a scheduler gives one for
        // a moment that another then takes the place of.
        task.never = seen.never && task.neverlooks > 0 && seen.reason == task.reason;
        // Counted after never is worked out, so never sees the looks before this one. The first
        // such look leaves never false and the count at 1; a second with the same reason sets
        // never. The old reason is compared above, so it must not be replaced before that.
        task.neverlooks = seen.never ? task.neverlooks + 1 : 0;
        // A waiting task keeps its last reason when a look gives none. Once it runs or has ended,
        // even an empty reason replaces the old one, so that why it waited is not told as how it
        // ended.
        if (!seen.reason.empty() || seen.phase != Phase::waiting)
            task.reason = seen.reason;
        if (seen.phase == Phase::running && !task.running) {
            task.running = now;
            task.began = true;
        }
        if (seen.phase == Phase::ended) {
            task.phase = Phase::ended;
            // A short task can end between two looks without being seen running, and still counts
            // as begun. One the loop ended itself does not, so decide() can tell it was given up
            // while waiting.
            task.began = task.began || !task.endedfor;
        } else if (seen.phase == Phase::running) {
            task.phase = Phase::running;
        }
    }
}

// The words are made when the task is told to end, from the reasons known then. A leftover or hard
// end has none: endtasks() is not called for those, so words set earlier stand.
std::string Loop::endwords(const Task &task, Why why) const
{
    const std::string ended = naming_.ended;
    switch (why) {
    case Why::stop:
        return ended + " at a stop";
    case Why::wait:
        return "never started: it waited " + minutestext(o_.waitminutes) + " min (--wait)" +
               (task.reason.empty() ? "" : " (" + display::visible(task.reason) + ")") +
               " and is " + ended;
    case Why::never:
        return naming_.scheduler + " can never run it (" + display::visible(task.reason) +
               "); it is " + ended;
    case Why::overrun:
        return "it ran past its time limit of " + minutestext(loop_.timelimit.count()) +
               " min by more than " +
               minutestext(std::chrono::duration_cast<Minutes>(bounds_.overrun).count()) +
               " min: it is " + ended;
    case Why::unreachable:
        return naming_.scheduler + " could not be asked how it ended (" +
               display::visible(unreachable_) + ")";
    case Why::start:
        return ended + ": the run could not start all its tasks";
    case Why::leftover:
    case Why::hard:
        break;
    }
    return "";
}

void Loop::endtasks(const std::vector<int> &which, Why why)
{
    std::vector<int> told;
    const auto now = Clock::now();
    for (const int t : which) {
        Task &task = tasks_[static_cast<std::size_t>(t)];
        // The first cause stands: a task given up for its wait and then caught by a stop keeps its
        // cause and words, and the engine is not told of it twice.
        if (ended(task) || task.endedfor)
            continue;
        task.endedfor = why;
        task.endedat = now;
        task.words = endwords(task, why);
        told.push_back(t);
    }
    if (why == Why::stop || why == Why::wait || why == Why::start) {
        for (const std::string &id : ids(told))
            if (std::find(o_.endedids.begin(), o_.endedids.end(), id) == o_.endedids.end())
                o_.endedids.push_back(id);
    }
    // The marks are set before the engine is asked, so the grace runs even if the engine cannot
    // take the end. A fault it returns makes that grace the hurried one.
    if (told.empty())
        return;
    // A controller that answers takes a fraction of a second to take an
    // end; one that does not has the hurried grace.
    if (const std::string fault = engine_.end(told, why, asking(now + bounds_.hurried));
        !fault.empty())
        endfault_ = fault;
}

void Loop::keepbounds()
{
    const auto now = Clock::now();
    // Tasks told to end that have not: ended hard, then given up.
    std::vector<int> hard;
    for (std::size_t t = 0; t < tasks_.size(); t++) {
        Task &task = tasks_[t];
        if (ended(task) || !task.endedfor || now - task.endedat <= grace())
            continue;
        // With a grace of 30 s, a task told to end at 0:00 is ended hard just after 0:30 and given
        // up just after 1:00, so a task that never reports its end cannot hold up the watch.
        if (task.hard) {
            task.phase = Phase::ended;
            continue;
        }
        task.hard = true;
        task.endedat = now;
        hard.push_back(static_cast<int>(t));
    }
    if (!hard.empty())
        engine_.end(hard, Why::hard, asking(now + bounds_.hurried));
    // The stop has already marked every task that had not ended, so the bounds below would find
    // none to end.
    if (stopsignal_ != 0)
        return;
    std::vector<int> never;
    std::vector<int> waited;
    std::vector<int> overran;
    const bool waitedout =
        loop_.wait && now - start_ > std::chrono::duration_cast<Clock::duration>(*loop_.wait);
    // A task goes into one list at most, and never comes before the wait: what cannot run is given
    // up without sitting out the wait. With a limit of 30 min and an overrun of 2, a running task
    // is picked once past 32 min.
    for (std::size_t t = 0; t < tasks_.size(); t++) {
        const Task &task = tasks_[t];
        if (ended(task) || task.endedfor)
            continue;
        if (task.phase == Phase::waiting && task.never)
            never.push_back(static_cast<int>(t));
        else if (task.phase == Phase::waiting && waitedout)
            waited.push_back(static_cast<int>(t));
        else if (task.running &&
                 now - *task.running >
                     std::chrono::duration_cast<Clock::duration>(loop_.timelimit) + bounds_.overrun)
            overran.push_back(static_cast<int>(t));
    }
    if (!never.empty()) {
        o_.reason = tasks_[static_cast<std::size_t>(never.front())].reason;
        endtasks(never, Why::never);
    }
    if (!waited.empty()) {
        // Why they wait, each its own, asked before they are given up; one
        // that began meanwhile runs on.
        lookonce(true);
        // The list was made before that look, so tasks that have since begun or ended are dropped
        // from it.
        waited.erase(std::remove_if(waited.begin(), waited.end(),
                                    [this](int t) {
                                        const Task &task = tasks_[static_cast<std::size_t>(t)];
                                        return task.phase != Phase::waiting || task.endedfor;
                                    }),
                     waited.end());
    }
    if (!waited.empty()) {
        const Task &first = tasks_[static_cast<std::size_t>(waited.front())];
        o_.reason = first.reason;
        // Asked only when the scheduler answered the latest look and the first task has an id;
        // otherwise there is nothing to ask about.
        if (unreachable_.empty() && !first.id.empty())
            o_.unavailable = engine_.unavailable(asking(Clock::now() + bounds_.hurried));
        endtasks(waited, Why::wait);
    }
    if (!overran.empty()) {
        const std::vector<std::string> units = ids(overran);
        const Task &first = tasks_[static_cast<std::size_t>(overran.front())];
        const std::string host = gathering_.nodeof(overran.front());
        say("speedgauge-fleet: " + engine_.named(units) +
            (naming_.onehandle || host.empty() ? "" : " of " + display::visible(host)) + " ran " +
            minutesseconds(now - *first.running) + ", past its time limit of " +
            minutestext(loop_.timelimit.count()) +
            " min: " + (units.size() > 1 ? "they are " : "it is ") + naming_.ended);
        endtasks(overran, Why::overrun);
    }
    if (unreachablesince_ && !gaveup_ && now - *unreachablesince_ > bounds_.unreachable) {
        gaveup_ = true;
        o_.gaveupafter = static_cast<long>(
            std::chrono::duration_cast<std::chrono::seconds>(bounds_.unreachable).count());
        o_.gaveup = unreachable_;
        // Tasks not yet told are told now. The loop below then covers those told earlier too:
        // their words change, but endedfor keeps its first cause, which decide() counts.
        endtasks(unended(), Why::unreachable);
        // Given up on, every task is ended for the run, those told to end
        // before among them.
        for (const int t : unended()) {
            Task &task = tasks_[static_cast<std::size_t>(t)];
            task.words = endwords(task, Why::unreachable);
            task.phase = Phase::ended;
        }
    }
}

void Loop::notice()
{
    // Off a terminal there is no waiting line: one line says it.
    if (noticed_ || loop_.progress || !naming_.onehandle || stopsignal_ != 0)
        return;
    if (std::none_of(tasks_.begin(), tasks_.end(), [](const Task &t) { return t.queued; }))
        return;
    noticed_ = true;
    say("speedgauge-fleet: " + engine_.named({units_.begin(), units_.end()}) +
        " is queued: it waits for " + naming_.scheduler + " to start it");
}

void Loop::showprogress()
{
    if (!loop_.progress || stopsignal_ != 0)
        return;
    const auto elapsed = minutesseconds(Clock::now() - start_);
    const bool began =
        std::any_of(tasks_.begin(), tasks_.end(), [](const Task &t) { return t.began; });
    if (!began) {
        const auto waiting = std::find_if(tasks_.begin(), tasks_.end(), [](const Task &t) {
            return t.phase == Phase::waiting && (t.queued || !t.reason.empty());
        });
        const std::string why = !unreachable_.empty() ? naming_.controller + " cannot be reached"
                                : waiting != tasks_.end() ? display::visible(waiting->reason)
                                                          : "";
        // A queued task may have no reason yet; then nothing is drawn and a line already standing
        // stays.
        if (!why.empty())
            line_.show(engine_.named({units_.begin(), units_.end()}) + " waiting: " + why + ", " +
                       elapsed);
        return;
    }
    // A set, so a task that printed something else and also ended without a report counts once. Of
    // four tasks with 0 and 1 reported and 2 in both groups, the line says 2 of 4 reported, 1
    // failed.
    std::set<int> failed = gathering_.printedother();
    for (std::size_t t = 0; t < tasks_.size(); t++)
        if (ended(tasks_[t]) && gathering_.reported().count(static_cast<int>(t)) == 0)
            failed.insert(static_cast<int>(t));
    line_.show(std::to_string(gathering_.reported().size()) + " of " +
               std::to_string(tasks_.size()) + " nodes reported, " + std::to_string(failed.size()) +
               " failed, " + elapsed);
}

// Ends everything after a stop during the last look. All tasks are named to the engine, even those
// the loop counts as ended, since their unit may still be held.
Left Loop::endnow(const std::vector<std::string> &held)
{
    std::vector<int> all(tasks_.size());
    for (std::size_t t = 0; t < all.size(); t++)
        all[t] = static_cast<int>(t);
    const auto by = Clock::now() + bounds_.hurried;
    engine_.end(all, Why::stop, asking(by));
    // Asked without the stops, so that another one cannot cut this answer short; the end and this
    // question share one deadline.
    const Held again = engine_.held({{engine_.children(), nullptr}, by});
    Left left;
    // When the new answer lists no ids, the ones the caller last saw are named instead, so the
    // message can still say which unit is meant.
    left.named = engine_.named(again.ids.empty() ? held : again.ids);
    left.byhand = engine_.byhand(again.ids.empty() ? held : again.ids);
    left.plural = (again.ids.empty() ? held : again.ids).size() > 1;
    if (again.unreachable.empty() && again.ids.empty()) {
        left.state = Left::State::ended;
        return left;
    }
    left.state = Left::State::unknown;
    left.unreachable = again.unreachable;
    left.stilllisted = again.unreachable.empty();
    return left;
}

Left Loop::lastlook()
{
    const Clock::duration quick = stopsignal_ != 0 ? bounds_.hurried : bounds_.quick;
    const bool away = !unreachable_.empty() || !endfault_.empty();
    // A scheduler already known to be away gets the shorter time, so the end of the run is not
    // held up by the full bound again.
    const auto deadline =
        Clock::now() + (away ? std::min(bounds_.unreachable, quick) : bounds_.unreachable);
    // settled is set after the first pause over a held unit, endedit once the engine was told to
    // end it. A unit is thus found, left to settle, ended if still there, and then looked at until
    // it goes or the deadline passes.
    bool settled = false;
    bool endedit = false;
    Left left;
    const auto pause = [&](Clock::duration d) {
        const process::Watched w = process::watch({}, Clock::now() + d, {{}, &stops_});
        return w.how == process::Watched::How::stopped;
    };
    // takenstop takes a stop that came while it looks, and tells whether
    // it is the run's first.
    const auto takenstop = [&] {
        const int signo = stops_.take();
        if (signo == 0)
            return false;
        if (stopsignal_ == 0)
            stopsignal_ = signo;
        return true;
    };
    for (;;) {
        // Even at the deadline a question has one look's time, so the last one can still be
        // answered.
        const Held h = engine_.held(asking(std::max(deadline, Clock::now() + bounds_.look)));
        if (h.interrupted && takenstop())
            return endnow(h.ids);
        // Kept from the last answer that had ids, so that if the scheduler then goes away the
        // result still names what may be left.
        if (!h.ids.empty()) {
            left.named = engine_.named(h.ids);
            left.byhand = engine_.byhand(h.ids);
            left.plural = h.ids.size() > 1;
        }
        if (h.unreachable.empty()) {
            unreachable_.clear();
            if (h.ids.empty()) {
                // Ended means this function had to end it; nothing means it was gone without that.
                left.state = endedit ? Left::State::ended : Left::State::nothing;
                return left;
            }
            // It is there: given a moment to end of itself, then ended, and
            // then it is ending.
            if (endedit && Clock::now() >= deadline) {
                left.state = Left::State::unknown;
                left.stilllisted = true;
                return left;
            }
            if (settled && !endedit) {
                std::vector<int> all(tasks_.size());
                for (std::size_t t = 0; t < all.size(); t++)
                    all[t] = static_cast<int>(t);
                engine_.end(all, Why::leftover, asking(deadline));
                endedit = true;
            }
            const bool stopped = pause(settled ? bounds_.look : bounds_.settle);
            settled = true;
            if (stopped && takenstop())
                return endnow(h.ids);
            continue;
        }
        unreachable_ = h.unreachable;
        left.unreachable = h.unreachable;
        // Without an answer up to the deadline, whether anything is left stays unknown.
        if (Clock::now() >= deadline)
            break;
        if (pause(bounds_.look) && takenstop())
            return endnow(h.ids);
    }
    left.state = Left::State::unknown;
    return left;
}

void Loop::decide()
{
    using How = RunOutcome::How;
    o_.named = engine_.named({units_.begin(), units_.end()});
    o_.hadunit = !units_.empty();
    int givenup = 0;
    for (const Task &task : tasks_) {
        // These two count every task given up for that cause; givenup leaves out any that began
        // after all.
        if (task.endedfor == Why::wait)
            o_.waitedout++;
        if (task.endedfor == Why::never)
            o_.never++;
        if ((task.endedfor == Why::wait || task.endedfor == Why::never) && !task.began)
            givenup++;
    }
    if (stopsignal_ != 0) {
        o_.how = How::stopped;
        o_.signal = stopsignal_;
    } else if (!startfault_.empty()) {
        o_.how = How::notstarted;
    } else if (givenup > 0 && givenup == static_cast<int>(tasks_.size()) &&
               gathering_.nodelines() == 0) {
        // Reached only if no task began and no node line came. With one task never able to run and
        // three waited out, the run is told as never; had one of the four begun, it would fall
        // through to the cases below.
        o_.how = o_.never > 0 ? How::never : How::waitedout;
    } else if (!failed_.empty() && gathering_.nodelines() == 0) {
        o_.how = How::failed;
        o_.fault = failed_;
    } else {
        o_.how = How::ran;
    }
}

void Loop::writesilent()
{
    for (std::size_t t = 0; t < tasks_.size(); t++) {
        const int task = static_cast<int>(t);
        const Task &seen = tasks_[t];
        // A task without an id was not seen to be taken by the engine, and one with lines has
        // spoken for itself.
        if (seen.id.empty() || gathering_.lines(task) != 0)
            continue;
        // The loop's own words come before the engine's reason, as they tell why the run ended the
        // task.
        std::string why = !seen.words.empty()    ? seen.words
                          : !seen.reason.empty() ? seen.reason
                                                 : naming_.client + " did not say how it ended";
        const std::vector<std::string> said = gathering_.said(task);
        if (!said.empty()) {
            // Two texts "a" and "b" are added as "; it said: a | b", which keeps them in the one
            // line written for the task.
            why += "; it said: ";
            for (std::size_t i = 0; i < said.size(); i++)
                why += (i > 0 ? " | " : "") + said[i];
        }
        gathering_.writeraw(nolinetext(gathering_.nodeof(task), task, why));
    }
}

}  // namespace

RunOutcome runloop(Engine &engine, Gathering &gathering, const RunRequest &request,
                   const LoopRequest &loop, stops::Catching &stops)
{
    Loop run(engine, gathering, request, loop, stops);
    return run.run();
}

}  // namespace speedgauge::fleet
