// The run loop against a fake engine that plays a script, with no process:
// every behaviour the loop owns for all engines, each case a row giving its
// outcome and status.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "fleet/lines/parse.hpp"
#include "fleet/lines/rawform.hpp"
#include "fleet/run/loop.hpp"
#include "rawfile.hpp"
#include "reportlines.hpp"

namespace speedgauge::fleet {
namespace {

using namespace std::chrono_literals;

// When a stop comes: inside the start, at the first look while the tasks
// wait, at the first while they run, or at the last look.
enum class StopAt { none, start, waiting, running, lastlook };

// Script is what the fake's scheduler does, in looks: its tasks wait
// waitlooks looks (-1: for ever) and then run runlooks (-1: for ever)
// before they end of themselves, each with a report line.
struct Script {
    bool onehandle = true;
    int tasks = 2;
    std::string startfault;
    int waitlooks = 0;
    int runlooks = 1;
    std::string never;  // while they wait: a reason that can never clear
    // The looks at which the controller cannot be reached, from and up to
    // (-1: it never comes back).
    int awayfrom = -1;
    int awayto = -1;
    bool holdsafter = false;  // the scheduler holds the unit after the tasks ended
    bool deaf = false;        // an end is not taken, but a hard one
    StopAt stop = StopAt::none;
    Minutes timelimit{1};  // of the loop
    bool silent = false;   // the tasks end with no line, having said why
};

class FakeEngine : public Engine {
  public:
    explicit FakeEngine(Script script) : s_(std::move(script)) {}

    Naming naming() const override
    {
        return {"fake", "Fake", "the master", "job", "cancel", "cancelled", s_.onehandle};
    }
    Chosen choose(const RunRequest &) override { return {s_.tasks, {}, {}, ""}; }
    std::string start(Gathering &gathering, const RunRequest &, const Asking &) override
    {
        gathering_ = &gathering;
        ended_.assign(static_cast<std::size_t>(s_.tasks), false);
        if (s_.stop == StopAt::start)
            raise(SIGTERM);
        return s_.startfault;
    }
    std::vector<process::Child *> children() override { return {}; }

    Look look(const Asking &, bool) override
    {
        const int n = looks_++;
        Look look;
        if (n >= s_.awayfrom && s_.awayfrom >= 0 && (s_.awayto < 0 || n <= s_.awayto)) {
            look.unreachable = "no route to the master";
            look.tasks = last_;
            return look;
        }
        const bool waiting = s_.waitlooks < 0 || n < s_.waitlooks;
        const bool running = !waiting && (s_.runlooks < 0 || n < s_.waitlooks + s_.runlooks);
        if (s_.stop == StopAt::waiting && waiting && !stopped_)
            stopped_ = raise(SIGTERM) == 0;
        if (s_.stop == StopAt::running && running && !stopped_)
            stopped_ = raise(SIGTERM) == 0;
        for (int t = 0; t < s_.tasks; t++) {
            TaskLook task;
            task.id = s_.onehandle ? "7" : std::to_string(20 + t);
            if (ended_[static_cast<std::size_t>(t)]) {
                task.phase = Phase::ended;
            } else if (waiting) {
                task.queued = true;
                task.reason = s_.never.empty() ? "Resources" : s_.never;
                task.never = !s_.never.empty();
            } else if (running) {
                task.phase = Phase::running;
            } else if (s_.silent) {
                task.phase = Phase::ended;
                task.reason = t == 0 ? "Exited with exit code 1" : "";
                ended_[static_cast<std::size_t>(t)] = true;
                gathering_->bytes(t, Output::err, "cannot allocate\nSegmentation fault\n");
            } else {
                task.phase = Phase::ended;
                task.reason = "Completed";
                ended_[static_cast<std::size_t>(t)] = true;
                gathering_->bytes(t, Output::out,
                                  testing::reportline({"n" + std::to_string(t + 1), "M", 40000}) +
                                      "\n");
            }
            look.tasks.push_back(task);
        }
        last_ = look.tasks;
        return look;
    }

    std::string end(const std::vector<int> &tasks, Why why, const Asking &) override
    {
        whys_.push_back(why);
        if (why == Why::leftover)
            held_ = false;
        if (s_.deaf && why != Why::hard)
            return "";
        for (const int t : tasks)
            ended_[static_cast<std::size_t>(t)] = true;
        return "";
    }
    void finish() override {}

    Held held(const Asking &) override
    {
        if (s_.stop == StopAt::lastlook && !stopped_) {
            stopped_ = raise(SIGTERM) == 0;
            return {{"7"}, "", true};
        }
        const bool away = s_.awayfrom >= 0 && s_.awayto < 0;
        if (away)
            return {{"7"}, "no route to the master", false};
        if (s_.holdsafter && held_)
            return {{"7"}, "", false};
        return {};
    }
    std::string named(const std::vector<std::string> &ids) const override
    {
        return ids.empty() ? "the job" : "job " + ids.front();
    }
    std::string byhand(const std::vector<std::string> &ids) const override
    {
        return "fakecancel" + (ids.empty() ? std::string() : " " + ids.front());
    }
    std::string unavailable(const Asking &) override { return ""; }

    const std::vector<Why> &whys() const { return whys_; }

  private:
    Script s_;
    Gathering *gathering_ = nullptr;
    std::vector<bool> ended_;
    std::vector<TaskLook> last_;
    int looks_ = 0;
    bool stopped_ = false;
    bool held_ = true;
    std::vector<Why> whys_;
};

struct LoopCase {
    const char *name;
    Script script;
    std::optional<Minutes> wait;
    RunOutcome::How how;
    int status;  // 128 + N for a stop by N
    Left::State left;
    const char *words;      // a line of what the run ends with holds this
    std::vector<Why> whys;  // what the loop asked the engine to end, and why
};

// The loop's bounds in milliseconds: with a time limit of 30 ms and the
// overrun of 50 ms, a task that runs for ever is ended after 80 ms.
LoopRequest quick(const Script &script, const std::optional<Minutes> &wait)
{
    LoopRequest loop;
    loop.timelimit = script.timelimit;
    loop.wait = wait;
    Bounds &b = loop.bounds;
    b.tick = 5ms;
    b.look = 10ms;
    b.overrun = 50ms;
    b.grace = 100ms;
    b.hurried = 50ms;
    b.unreachable = 200ms;
    b.quick = 100ms;
    b.settle = 20ms;
    return loop;
}

TEST(FleetRunLoop, EachWayARunEnds)
{
    using How = RunOutcome::How;
    using State = Left::State;
    const Minutes waitshort(0.001);  // 60 ms
    Script running;
    running.runlooks = -1;
    Script waiting;
    waiting.waitlooks = -1;
    const auto with = [](Script s, auto &&set) {
        set(s);
        return s;
    };
    const LoopCase cases[] = {
        {"a good day", {}, {}, How::ran, 0, State::nothing, "the nodes' lines are in", {}},
        {"a start that fails",
         with(Script{}, [](Script &s) { s.startfault = "cannot run fake"; }),
         {},
         How::notstarted,
         1,
         State::nothing,
         "cannot run fake",
         {Why::start}},
        {"a stop in the start",
         with(Script{}, [](Script &s) { s.stop = StopAt::start; }),
         {},
         How::stopped,
         128 + SIGTERM,
         State::nothing,
         "stopped by signal 15; job 7 is cancelled; ",
         {Why::stop}},
        {"a stop while they wait",
         with(waiting, [](Script &s) { s.stop = StopAt::waiting; }),
         {},
         How::stopped,
         128 + SIGTERM,
         State::nothing,
         "stopped by signal 15; job 7 is cancelled",
         {Why::stop}},
        {"a stop while they run",
         with(running, [](Script &s) { s.stop = StopAt::running; }),
         {},
         How::stopped,
         128 + SIGTERM,
         State::nothing,
         "stopped by signal 15; job 7 is cancelled",
         {Why::stop}},
        {"a stop at the last look",
         with(Script{}, [](Script &s) { s.stop = StopAt::lastlook; }),
         {},
         How::stopped,
         128 + SIGTERM,
         State::ended,
         "stopped by signal 15; job 7 is cancelled",
         {Why::stop}},
        {"a stop a job a task counts them",
         with(running,
              [](Script &s) {
                  s.stop = StopAt::running;
                  s.onehandle = false;
              }),
         {},
         How::stopped,
         128 + SIGTERM,
         State::nothing,
         "stopped by signal 15; the jobs left are cancelled (20 21); ",
         {Why::stop}},
        {"a stop the tasks do not hear",
         with(running,
              [](Script &s) {
                  s.stop = StopAt::running;
                  s.deaf = true;
              }),
         {},
         How::stopped,
         128 + SIGTERM,
         State::nothing,
         "stopped by signal 15",
         {Why::stop, Why::hard}},
        {"--wait passed",
         waiting,
         waitshort,
         How::waitedout,
         1,
         State::nothing,
         "gave up after waiting 0.001 min for job 7 (Resources); it is cancelled",
         {Why::wait}},
        {"--wait passed, a job a task",
         with(waiting, [](Script &s) { s.onehandle = false; }),
         waitshort,
         How::waitedout,
         1,
         State::nothing,
         "gave up after waiting 0.001 min for 2 jobs to start; they are cancelled",
         {Why::wait}},
        {"--wait not reached",
         Script{},
         Minutes(1),
         How::ran,
         0,
         State::nothing,
         "the nodes' lines are in",
         {}},
        {"a reason that can never clear",
         with(waiting, [](Script &s) { s.never = "PartitionConfig"; }),
         {},
         How::never,
         1,
         State::nothing,
         "Fake can never run this request (job 7 pending: PartitionConfig); it is "
         "cancelled",
         {Why::never}},
        {"a run past its time limit and the overrun",
         with(running, [](Script &s) { s.timelimit = Minutes(0.0005); }),
         {},
         How::ran,
         0,
         State::nothing,
         "the nodes' lines are in",
         {Why::overrun}},
        {"a master away that comes back",
         with(Script{},
              [](Script &s) {
                  s.runlooks = 3;
                  s.awayfrom = 1;
                  s.awayto = 4;
              }),
         {},
         How::ran,
         0,
         State::nothing,
         "the nodes' lines are in",
         {}},
        {"a master away for good",
         with(waiting, [](Script &s) { s.awayfrom = 1; }),
         {},
         How::ran,
         1,
         State::unknown,
         "the master could not be reached for 0 s (no route to the master): job 7 may still be "
         "there; cancel it with 'fakecancel 7' once it answers",
         {Why::unreachable}},
        {"a unit left after its tasks",
         with(Script{}, [](Script &s) { s.holdsafter = true; }),
         {},
         How::ran,
         0,
         State::ended,
         "job 7 was still there after the tasks ended: it is cancelled",
         {Why::leftover}},
    };
    for (const LoopCase &c : cases) {
        SCOPED_TRACE(c.name);
        testing::RawFile raw;
        Gathering gathering(
            raw.fd(), "raw.jsonl", [](Entry &&) {}, "fake");
        FakeEngine engine(c.script);
        gathering.tasks(engine.choose({}).tasks);
        stops::Catching stops;
        const auto started = std::chrono::steady_clock::now();
        const RunOutcome o = runloop(engine, gathering, {}, quick(c.script, c.wait), stops);
        EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
        EXPECT_EQ(o.how, c.how);
        EXPECT_EQ(status(o).status, c.status);
        EXPECT_EQ(o.left.state, c.left);
        EXPECT_EQ(engine.whys(), c.whys);
        const std::vector<std::string> said =
            words(o, engine.naming(), "the nodes' lines are in raw");
        std::string all;
        for (const std::string &line : said)
            all += line + "\n";
        EXPECT_NE(all.find(c.words), std::string::npos) << all;
        // A run whose lines are summarised names every task that gave none.
        if (summarized(o) && c.script.runlooks < 0 && c.script.awayfrom < 0) {
            EXPECT_NE(raw.text().find("gave no line: it ran past its time limit"),
                      std::string::npos)
                << raw.text();
        }
    }
}

// Each task that gave no line gets one in the raw file, with its node, how
// it ended (or that its scheduler did not say) and what it said, and reads
// back as a failure of its node.
TEST(FleetRunLoop, TasksThatGaveNoLineAreNamed)
{
    Script script;
    script.silent = true;
    testing::RawFile raw;
    Gathering gathering(
        raw.fd(), "raw.jsonl", [](Entry &&) {}, "fake");
    FakeEngine engine(script);
    gathering.tasks(engine.choose({}).tasks);
    gathering.node(0, "n1");
    stops::Catching stops;
    const RunOutcome o = runloop(engine, gathering, {}, quick(script, {}), stops);
    EXPECT_EQ(o.how, RunOutcome::How::ran);
    const std::string said = "; it said: cannot allocate | Segmentation fault";
    EXPECT_EQ(raw.text(), nolinetext("n1", 0, "Exited with exit code 1" + said) + "\n" +
                              nolinetext("", 1, "fake did not say how it ended" + said) + "\n");
    const Reading r = parseline(nolinetext("n1", 0, "Exited with exit code 1"));
    ASSERT_TRUE(r.raw);
    EXPECT_EQ(r.raw->kind, RawLine::Kind::noline);
    EXPECT_EQ(r.raw->node, "n1");
    EXPECT_EQ(r.fault, "task 0: Exited with exit code 1");
}

}  // namespace
}  // namespace speedgauge::fleet
