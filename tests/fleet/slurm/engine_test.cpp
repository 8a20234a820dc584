// The Slurm engine under the run loop, with small stand-ins for srun,
// squeue and scancel first in PATH.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "fleet/run/loop.hpp"
#include "fleet/slurm/engine.hpp"
#include "rawfile.hpp"
#include "reportlines.hpp"
#include "support/tempdir.hpp"

namespace speedgauge::fleet::slurm {
namespace {

using namespace std::chrono_literals;

// StandIns puts stand-ins for Slurm's commands first in PATH, for as long
// as it lives; each may touch "$FOLDER/cancelled" to show it ran.
class StandIns {
  public:
    StandIns() : bin_(folder_.file("bin"))
    {
        mkdir(bin_.c_str(), 0755);
        const char *path = std::getenv("PATH");
        saved_ = path != nullptr ? path : "/usr/bin:/bin";
        setenv("PATH", (bin_ + ":" + saved_).c_str(), 1);
        setenv("FOLDER", folder_.path().c_str(), 1);
        unsetenv("SLURM_JOB_ID");
    }
    ~StandIns() { setenv("PATH", saved_.c_str(), 1); }
    StandIns(const StandIns &) = delete;
    StandIns &operator=(const StandIns &) = delete;

    void write(const std::string &name, const std::string &script) const
    {
        const std::string file = (std::filesystem::path(bin_) / name).string();
        std::ofstream(file) << "#!/bin/sh\n" << script << "\n";
        chmod(file.c_str(), 0755);
    }
    std::string file(const std::string &name) const { return folder_.file(name); }

  private:
    testing::TempDir folder_;
    std::string bin_;
    std::string saved_;
};

// Ran is a run of the engine on one node: how it ended, its raw file and
// what task 0 said.
struct Ran {
    RunOutcome outcome;
    std::string raw;
    std::vector<std::string> said;
    std::set<int> reported;
};

// run runs the engine through the loop, the stop told after stopafter if
// given, within bound.
Ran run(const Bounds &bounds = {}, std::optional<std::chrono::milliseconds> stopafter = {},
        std::chrono::seconds bound = 10s)
{
    RunRequest request;
    request.nodes = 1;
    request.report = "speedgauge-report";
    request.timelimit = 5;
    std::string refused;
    const std::unique_ptr<Engine> engine = kind().make({}, request, refused);
    EXPECT_EQ(refused, "");
    testing::RawFile raw;
    Gathering gathering(
        raw.fd(), "raw.jsonl", [](Entry &&) {}, "srun");
    gathering.tasks(engine->choose(request).tasks);
    LoopRequest loop;
    loop.timelimit = Minutes(request.timelimit);
    loop.bounds = bounds;
    stops::Catching stops;
    std::thread stopper([stopafter] {
        if (!stopafter)
            return;
        std::this_thread::sleep_for(*stopafter);
        kill(getpid(), SIGTERM);
    });
    const auto started = std::chrono::steady_clock::now();
    Ran r{runloop(*engine, gathering, request, loop, stops), "", {}, {}};
    stopper.join();
    EXPECT_LT(std::chrono::steady_clock::now() - started, bound);
    r.raw = raw.text();
    r.said = gathering.said(0);
    r.reported = gathering.reported();
    return r;
}

// Both outputs are read until srun ends; a missing srun is said.
TEST(FleetSlurmEngine, ItReadsTheStandInToItsEnd)
{
    const std::string report = testing::reportline({"n1", "M", 40000});
    const StandIns standins;
    standins.write("srun", "echo 'srun: jobid 7: nodes(1):`n1'\"'\"', cpu counts: 1' >&2\n"
                           "echo 'srun: launching StepId=7.0 on host n1, 1 tasks: 0' >&2\n"
                           "echo '0: " +
                               report +
                               "'\n"
                               "echo '0: a word on standard error' >&2\n"
                               "exit 3\n");
    const Ran r = run();
    EXPECT_EQ(r.outcome.how, RunOutcome::How::ran);
    EXPECT_EQ(r.outcome.named, "job 7");
    EXPECT_EQ(r.raw, report + "\n");
    EXPECT_EQ(r.said, std::vector<std::string>{"a word on standard error"});
    EXPECT_EQ(r.reported, std::set<int>{0});

    setenv("PATH", "/nonexistent", 1);
    const Ran missing = run();
    EXPECT_EQ(missing.outcome.how, RunOutcome::How::notstarted);
    EXPECT_EQ(missing.outcome.fault, "cannot run srun: it is not installed or not in PATH "
                                     "(is this a Slurm cluster?)");
}

// A task that srun says has ended may still have its lines on the way:
// they are read to srun's end, however late they come.
TEST(FleetSlurmEngine, WhatSrunPrintsAfterATasksEndIsRead)
{
    const std::string report = testing::reportline({"n1", "M", 40000});
    const StandIns standins;
    standins.write("srun", "echo 'srun: jobid 7: nodes(1):`n1'\"'\"', cpu counts: 1' >&2\n"
                           "echo 'srun: launching StepId=7.0 on host n1, 1 tasks: 0' >&2\n"
                           "echo 'srun: launch/slurm: _task_finish: n1: task 0: Completed' >&2\n"
                           "sleep 1.5\n"
                           "echo '0: " +
                               report + "'\n");
    const Ran r = run();
    EXPECT_EQ(r.outcome.how, RunOutcome::How::ran);
    EXPECT_EQ(r.raw, report + "\n");
}

// A stop is passed on as SIGTERM; a stand-in that ignores it is killed with
// what it started once the grace is over, and one that closed its outputs
// and lingers is ended within the grace all the same.
TEST(FleetSlurmEngine, AStopEndsEvenAStandInThatIgnoresIt)
{
    const StandIns standins;
    const std::string pidfile = standins.file("pid");
    Bounds bounds;
    bounds.grace = 1s;
    standins.write("srun", "trap '' TERM\n"
                           "sleep 60 &\n"
                           "echo $! > " +
                               pidfile +
                               "\n"
                               "echo '0: started'\n"
                               "wait\n");
    const Ran r = run(bounds, 300ms, 5s);
    EXPECT_EQ(r.outcome.how, RunOutcome::How::stopped);
    EXPECT_EQ(r.outcome.signal, SIGTERM);
    EXPECT_NE(r.raw.find("started"), std::string::npos);
    std::ifstream in(pidfile);
    pid_t sleeper = 0;
    in >> sleeper;
    ASSERT_GT(sleeper, 0);
    // The sleep was in srun's group: killed with it, then reaped by init.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (kill(sleeper, 0) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    EXPECT_NE(kill(sleeper, 0), 0) << "the stand-in's child outlived it";

    standins.write("srun", "exec >/dev/null 2>&1; trap '' TERM; sleep 60 & wait");
    const Ran lingering = run(bounds, 300ms, 5s);
    EXPECT_EQ(lingering.outcome.how, RunOutcome::How::stopped);
}

// SRUN_GIVES_JOB is a stand-in for srun that names job 42 and ends.
const char *const SRUN_GIVES_JOB =
    "echo \"srun: jobid 42: nodes(1):\\`n1', cpu counts: 1(x1)\" >&2";

// The last look once srun has gone, with stand-ins for squeue and scancel:
// a job that has ended is left alone, one still there is cancelled and
// seen to go, and a controller that cannot be reached is asked again for
// the bound and then named, the job with it.
TEST(FleetSlurmEngine, TheLastLookAtTheJob)
{
    struct Case {
        const char *squeue;  // what the stand-in does
        Left::State left;
        bool cancelled;
    };
    const Case cases[] = {
        {"echo 'COMPLETING|None'", Left::State::nothing, false},
        {"echo 'slurm_load_jobs error: Invalid job id specified' >&2; exit 1", Left::State::nothing,
         false},
        {"[ -e \"$FOLDER/cancelled\" ] && echo 'CANCELLED|None' || echo 'RUNNING|None'",
         Left::State::ended, true},
        {"echo 'slurm_load_jobs error: Unable to contact slurm controller (connect failure)' >&2; "
         "exit 1",
         Left::State::unknown, false},
    };
    const StandIns standins;
    Bounds bounds;
    bounds.unreachable = 2s;
    for (const auto &c : cases) {
        std::remove(standins.file("cancelled").c_str());
        standins.write("srun", SRUN_GIVES_JOB);
        standins.write("squeue", c.squeue);
        standins.write("scancel", "touch \"$FOLDER/cancelled\"");
        const Ran r = run(bounds, {}, 8s);
        EXPECT_EQ(r.outcome.left.state, c.left) << c.squeue;
        EXPECT_EQ(std::ifstream(standins.file("cancelled")).good(), c.cancelled) << c.squeue;
        if (c.left != Left::State::nothing) {
            EXPECT_EQ(r.outcome.left.named, "job 42") << c.squeue;
            EXPECT_EQ(r.outcome.left.byhand, "scancel 42") << c.squeue;
        }
        if (c.left == Left::State::unknown) {
            EXPECT_NE(r.outcome.left.unreachable.find("Unable to contact slurm controller"),
                      std::string::npos)
                << r.outcome.left.unreachable;
        }
    }
}

// A stop while the last look waits for a controller slow to answer is
// taken, and what was looked at is cancelled: seen to go when the
// controller then answers, named as maybe there still when it does not.
TEST(FleetSlurmEngine, AStopDuringTheLastLookIsTaken)
{
    struct Case {
        const char *scancel;
        Left::State left;
    };
    const Case cases[] = {
        {"touch \"$FOLDER/cancelled\"", Left::State::ended},
        {"echo 'scancel: error: Unable to contact slurm controller (connect failure)' >&2; exit 1",
         Left::State::unknown},
    };
    const StandIns standins;
    standins.write("srun", SRUN_GIVES_JOB);
    standins.write("squeue", "[ -e \"$FOLDER/cancelled\" ] && echo 'CANCELLED|None' || "
                             "exec sleep 10");
    for (const auto &c : cases) {
        std::remove(standins.file("cancelled").c_str());
        standins.write("scancel", c.scancel);
        const Ran r = run({}, 500ms, 5s);
        EXPECT_EQ(r.outcome.how, RunOutcome::How::stopped) << c.scancel;
        EXPECT_EQ(r.outcome.signal, SIGTERM) << c.scancel;
        EXPECT_EQ(r.outcome.left.state, c.left) << c.scancel;
        EXPECT_EQ(r.outcome.left.named, "job 42") << c.scancel;
    }
}

// A stop while the job runs and the controller does not answer: the
// cancel has the hurried grace, srun is killed that grace after the stop,
// and the cancel is not said to have been taken.
TEST(FleetSlurmEngine, ACancelTheControllerNeverTookIsNotTaken)
{
    const StandIns standins;
    standins.write("squeue", "exec sleep 30");
    standins.write("scancel", "exec sleep 30");
    standins.write("srun", std::string(SRUN_GIVES_JOB) + "; trap '' TERM; sleep 30 & wait");
    const Ran r = run({}, 300ms, 8s);
    EXPECT_EQ(r.outcome.how, RunOutcome::How::stopped);
    EXPECT_EQ(r.outcome.left.state, Left::State::unknown);
    EXPECT_NE(r.outcome.left.unreachable.find("had no answer in time"), std::string::npos)
        << r.outcome.left.unreachable;
    RunRequest one;
    one.nodes = 1;
    std::string refused;
    const Naming naming = kind().make({}, one, refused)->naming();
    EXPECT_EQ(words(r.outcome, naming, "x").front(), "stopped by signal 15; srun is stopped; x");
}

}  // namespace
}  // namespace speedgauge::fleet::slurm
