// The watch over srun, with small stand-ins for it.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "fleet/slurm/supervise.hpp"
#include "rawfile.hpp"
#include "reportlines.hpp"
#include "support/tempdir.hpp"

namespace speedgauge::fleet {
namespace {

// runsrun with a small stand-in for srun: both outputs are read until it
// ends, and its status is kept.
TEST(FleetSrunWatch, ItReadsTheStandInToItsEnd)
{
    const std::string report = testing::reportline({"n1", "M", 40000});
    const std::string script = "echo 'srun: launching StepId=7.0 on host n1, 1 tasks: 0' >&2\n"
                               "echo '0: " +
                               report +
                               "'\n"
                               "echo '0: a word on standard error' >&2\n"
                               "exit 3\n";
    testing::RawFile raw;
    Collector c(raw.fd(), "raw.jsonl", [](Entry &&) {});
    const SrunRun run = runsrun({"sh", "-c", script}, c, Watch{});
    EXPECT_TRUE(run.started);
    EXPECT_EQ(run.status, 3);
    EXPECT_EQ(run.stopsignal, 0);
    EXPECT_EQ(raw.text(), report + "\n");
    EXPECT_EQ(c.news.said[0], std::vector<std::string>{"a word on standard error"});
    EXPECT_EQ(c.reported, std::set<int>{0});

    Collector none(raw.fd(), "raw.jsonl", [](Entry &&) {});
    const SrunRun missing = runsrun({"/nonexistent/srun"}, none, Watch{});
    EXPECT_FALSE(missing.started);
    EXPECT_EQ(missing.fault, "cannot run /nonexistent/srun: it is not installed or not in PATH "
                             "(is this a Slurm cluster?)");
}

// Stopped is when a stopped run gets its SIGTERM, and the bound it must
// end within.
struct Stopped {
    std::chrono::milliseconds after{300};
    std::chrono::seconds bound{5};
};

// stoppedrun runs the stand-in script, by default with a grace of a second,
// and sends this program SIGTERM into it: the run must end within a bound.
SrunRun stoppedrun(const std::string &script, Collector &c, Watch watch = {}, Stopped when = {},
                   bool grace = true)
{
    if (grace)
        watch.grace = std::chrono::seconds(1);
    std::thread stopper([when] {
        std::this_thread::sleep_for(when.after);
        kill(getpid(), SIGTERM);
    });
    const auto started = std::chrono::steady_clock::now();
    SrunRun run = runsrun({"sh", "-c", script}, c, watch);
    stopper.join();
    EXPECT_LT(std::chrono::steady_clock::now() - started, when.bound) << script;
    return run;
}

// A stop is passed on as SIGTERM; a stand-in that ignores it is killed with
// what it started once the grace is over.
TEST(FleetSrunWatch, AStopEndsEvenAStandInThatIgnoresIt)
{
    const testing::TempDir folder;
    const std::string pidfile = folder.file("pid");
    const std::string script = "trap '' TERM\n"
                               "sleep 60 &\n"
                               "echo $! > " +
                               pidfile +
                               "\n"
                               "echo '0: started'\n"
                               "wait\n";
    testing::RawFile raw;
    Collector c(raw.fd(), "raw.jsonl", [](Entry &&) {});
    const SrunRun run = stoppedrun(script, c);
    EXPECT_EQ(run.stopsignal, SIGTERM);
    EXPECT_EQ(run.status, 128 + SIGKILL);
    EXPECT_NE(raw.text().find("started"), std::string::npos);
    std::ifstream in(pidfile);
    pid_t sleeper = 0;
    in >> sleeper;
    ASSERT_GT(sleeper, 0);
    // The sleep was in srun's group: killed with it, then reaped by init.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (kill(sleeper, 0) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_NE(kill(sleeper, 0), 0) << "the stand-in's child outlived it";
}

// A stand-in that closes its outputs and lingers, ignoring SIGTERM: the
// wait for it still ends at a stop, within the grace.
TEST(FleetSrunWatch, AStopAfterTheOutputsClosedEndsWithinTheGrace)
{
    testing::RawFile raw;
    Collector c(raw.fd(), "raw.jsonl", [](Entry &&) {});
    const SrunRun run = stoppedrun("exec >/dev/null 2>&1; trap '' TERM; sleep 60 & wait", c);
    EXPECT_EQ(run.stopsignal, SIGTERM);
    EXPECT_EQ(run.status, 128 + SIGKILL);
}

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
    std::string cancelled() const { return folder_.file("cancelled"); }

  private:
    testing::TempDir folder_;
    std::string bin_;
    std::string saved_;
};

// SRUN_GIVES_JOB is a stand-in for srun that names job 42 and ends.
const char *const SRUN_GIVES_JOB =
    "echo \"srun: jobid 42: nodes(1):\\`n1', cpu counts: 1(x1)\" >&2";

// The last look once srun has gone, with stand-ins for squeue and scancel:
// a job that has ended is left alone, one still there is cancelled, and a
// controller that cannot be reached is asked again for watch.askagain and
// then named, the job with it.
TEST(FleetSrunWatch, TheLastLookAtTheJob)
{
    struct Case {
        const char *squeue;  // what the stand-in does
        Left left;
        bool cancelled;
    };
    const Case cases[] = {
        {"echo 'COMPLETING|None'", Left::nothing, false},
        {"echo 'slurm_load_jobs error: Invalid job id specified' >&2; exit 1", Left::nothing,
         false},
        {"[ -e \"$FOLDER/cancelled\" ] && echo 'CANCELLED|None' || echo 'RUNNING|None'",
         Left::cancelled, true},
        {"echo 'slurm_load_jobs error: Unable to contact slurm controller (connect failure)' >&2; "
         "exit 1",
         Left::unknown, false},
    };
    const StandIns standins;
    for (const auto &c : cases) {
        std::remove(standins.cancelled().c_str());
        standins.write("squeue", c.squeue);
        standins.write("scancel", "touch \"$FOLDER/cancelled\"");
        testing::RawFile raw;
        Collector collector(raw.fd(), "raw.jsonl", [](Entry &&) {});
        Watch watch;
        watch.askagain = std::chrono::seconds(2);
        const auto started = std::chrono::steady_clock::now();
        const SrunRun run = runsrun({"sh", "-c", SRUN_GIVES_JOB}, collector, watch);
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(8)) << c.squeue;
        EXPECT_EQ(run.left, c.left) << c.squeue;
        EXPECT_EQ(run.target, "42") << c.squeue;
        EXPECT_EQ(std::ifstream(standins.cancelled()).good(), c.cancelled) << c.squeue;
        if (c.left == Left::unknown) {
            EXPECT_NE(run.unreachable.find("Unable to contact slurm controller"), std::string::npos)
                << run.unreachable;
        }
    }
}

// A stop while the last look waits for a controller slow to answer is kept,
// and what was looked at is cancelled; cancelled only when scancel's
// controller took it, else named as maybe there still.
TEST(FleetSrunWatch, AStopDuringTheLastLookIsTaken)
{
    struct Case {
        const char *scancel;
        Left left;
    };
    const Case cases[] = {
        {"touch \"$FOLDER/cancelled\"", Left::cancelled},
        {"echo 'scancel: error: Unable to contact slurm controller (connect failure)' >&2; exit 1",
         Left::unknown},
    };
    const StandIns standins;
    standins.write("squeue", "exec sleep 10");
    for (const auto &c : cases) {
        standins.write("scancel", c.scancel);
        testing::RawFile raw;
        Collector collector(raw.fd(), "raw.jsonl", [](Entry &&) {});
        const SrunRun run =
            stoppedrun(SRUN_GIVES_JOB, collector, {},
                       {std::chrono::milliseconds(500), std::chrono::seconds(5)}, false);
        EXPECT_EQ(run.stopsignal, SIGTERM) << c.scancel;
        EXPECT_EQ(run.left, c.left) << c.scancel;
        EXPECT_EQ(run.target, "42") << c.scancel;
    }
}

// A stop while the job waits and the controller does not answer: the
// teardown's cancel has 2 s, srun is killed 2 s after the stop, and the
// cancel is not said to have been taken.
TEST(FleetSrunWatch, ACancelTheControllerNeverTookIsNotTaken)
{
    const StandIns standins;
    standins.write("squeue", "exec sleep 30");
    standins.write("scancel", "exec sleep 30");
    testing::RawFile raw;
    Collector collector(raw.fd(), "raw.jsonl", [](Entry &&) {});
    // The man page's 15 s of grace, which a controller away cuts to 2 s.
    const SrunRun run =
        stoppedrun(std::string(SRUN_GIVES_JOB) + "; trap '' TERM; sleep 30 & wait", collector, {},
                   {std::chrono::milliseconds(300), std::chrono::seconds(8)}, false);
    EXPECT_EQ(run.stopsignal, SIGTERM);
    EXPECT_FALSE(run.cancelled);
    EXPECT_EQ(run.left, Left::unknown);
    EXPECT_NE(run.unreachable.find("had no answer in time"), std::string::npos) << run.unreachable;
}

}  // namespace
}  // namespace speedgauge::fleet
