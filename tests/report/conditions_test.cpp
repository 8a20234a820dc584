// The warnings of the built program under real conditions: busy loops on
// every CPU make a report "busy", one on the CPU the runs are pinned to makes
// them wait, and the quiet machine raises none. The loops are bounded in
// time and stopped by the test.
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "runreport.hpp"

namespace speedgauge {
namespace {

// SPIN_LIMIT_SECONDS ends a busy loop that its test failed to stop.
constexpr unsigned SPIN_LIMIT_SECONDS = 30;

// Spinners are busy loops, one a CPU, each a child process pinned to it,
// stopped and waited for when they go out of scope.
class Spinners {
  public:
    explicit Spinners(const std::vector<int> &cpus)
    {
        for (int cpu : cpus) {
            const pid_t pid = fork();
            if (pid == 0) {
                cpu_set_t set;
                CPU_ZERO(&set);
                CPU_SET(static_cast<std::size_t>(cpu), &set);
                sched_setaffinity(0, sizeof set, &set);
                alarm(SPIN_LIMIT_SECONDS);
                for (volatile unsigned long n = 0;; n = n + 1) {
                }
            }
            if (pid > 0)
                pids_.push_back(pid);
        }
        usleep(100000);  // until the scheduler counts them
    }
    Spinners(const Spinners &) = delete;
    Spinners &operator=(const Spinners &) = delete;
    ~Spinners()
    {
        for (pid_t pid : pids_)
            kill(pid, SIGKILL);
        for (pid_t pid : pids_)
            while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
            }
    }
    std::size_t size() const { return pids_.size(); }

  private:
    std::vector<pid_t> pids_;
};

std::vector<int> allowed()
{
    return testing::affinity(0);
}

std::set<std::string> codes(const nlohmann::json &j)
{
    std::set<std::string> found;
    for (const auto &w : j["warnings"])
        found.insert(w["code"].get<std::string>());
    return found;
}

nlohmann::json report(const std::vector<std::string> &args)
{
    const auto r = testing::runreport(args);
    EXPECT_EQ(r.status, 0) << r.err;
    return nlohmann::json::parse(r.out);
}

// A short opening: about 0.1 s a solve, 488842 stores.
constexpr const char *SHORT = "44444455";

TEST(ReportConditions, BusyLoopsOnEveryCpuMakeTheMachineBusy)
{
    const std::vector<int> cpus = allowed();
    ASSERT_FALSE(cpus.empty());
    nlohmann::json j;
    {
        const Spinners spinners(cpus);
        ASSERT_EQ(spinners.size(), cpus.size());
        j = report({"--json", "--opening", SHORT});
    }
    EXPECT_EQ(codes(j).count("busy"), 1U) << j.dump();
    EXPECT_GE(j["conditions"]["runnable_others"].get<int>(), static_cast<int>(cpus.size()) - 1)
        << j.dump();
}

TEST(ReportConditions, ABusyLoopOnThePinnedCpuMakesTheRunsWait)
{
    const int cpu = allowed().back();
    nlohmann::json j;
    {
        const Spinners spinner({cpu});
        j = report({"--json", "--opening", SHORT, "--runs", "3", "--cpu", std::to_string(cpu)});
    }
    EXPECT_EQ(codes(j).count("waited"), 1U) << j.dump();
    for (const auto &run : j["runs"])
        EXPECT_GT(run["wall_ms"].get<std::int64_t>(),
                  run["user_ms"].get<std::int64_t>() + run["system_ms"].get<std::int64_t>())
            << j.dump();
}

// A shared host's speed wanders on its own now and then, enough to spread
// three short runs by more than the threshold; what must hold is that a
// quiet machine can give a report without a warning, so one of three
// reports must have none.
TEST(ReportConditions, TheQuietMachineRaisesNoWarning)
{
    constexpr int ATTEMPTS = 3;
    std::string reports;
    for (int attempt = 1; attempt <= ATTEMPTS; attempt++) {
        // Pinned, so that moving between CPUs does not spread the times.
        const auto j = report({"--json", "--opening", SHORT, "--runs", "3", "--cpu",
                               std::to_string(allowed().back())});
        std::set<std::string> found = codes(j);
        const auto &c = j["conditions"];
        // Another process running beside the report is a machine that is
        // not quiet, as the report itself says: nothing to test then.
        if (c["runnable_others"].is_number() && c["runnable_others"].get<int>() > 0)
            GTEST_SKIP() << "the machine is not quiet: " << c.dump();
        // The 1-minute load still remembers the tests that ran just before
        // this one; "busy" must then be what the load it reports says.
        const bool loaded = c["load_1min"].is_number() && c["load_1min"].get<double>() >= 1.0;
        EXPECT_EQ(found.erase("busy") == 1, loaded) << j.dump();
        if (found.empty())
            return;
        reports += j.dump() + "\n";
    }
    ADD_FAILURE() << "every one of " << ATTEMPTS << " reports on the quiet machine warned:\n"
                  << reports;
}

}  // namespace
}  // namespace speedgauge
