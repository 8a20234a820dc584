// Copies as processes: each runs on its CPU, their solves start together, a
// copy fits the memory counted for it, and every fault (a copy killed,
// stopped, or unable to allocate, on any terminal, a stop signal to the
// report) ends the report with a clear message and the right status and
// leaves no process behind.
#include <dirent.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "report/copies.hpp"
#include "report/machine.hpp"
#include "report/measure.hpp"
#include "report/options.hpp"
#include "runreport.hpp"
#include "transtable/transtable.hpp"

namespace speedgauge::report {
namespace {

// A short opening: about 0.1 s a solve, 488842 stores.
constexpr const char *SHORT = "44444455";

TEST(CopyProcesses, SolvesStartTogether)
{
    const std::vector<int> cpus =
        spreadcpus(allowedcpus(), std::min<std::size_t>(3, allowedcpus().size()));
    ASSERT_FALSE(cpus.empty());
    std::vector<int> started;
    const CopiesOutcome outcome =
        runcopies(SHORT, cpus, 3, [&](int run) { started.push_back(run); });
    ASSERT_EQ(outcome.status, 0) << outcome.message;
    EXPECT_EQ(started, (std::vector<int>{1, 2, 3}));
    ASSERT_EQ(outcome.runs.size(), 3U);
    for (const auto &run : outcome.runs) {
        ASSERT_EQ(run.size(), cpus.size());
        std::int64_t first = run.front().startns;
        std::int64_t last = first;
        std::int64_t shortest = run.front().run.figures.wall_ms;
        for (std::size_t i = 0; i < run.size(); i++) {
            shortest = std::min(shortest, run[i].run.figures.wall_ms);
            EXPECT_EQ(run[i].cpu, cpus[i]);
            EXPECT_EQ(run[i].run.figures.stores, 488842U);
            EXPECT_EQ(run[i].run.msecs, run[i].run.figures.user_ms + 1);
            first = std::min(first, run[i].startns);
            last = std::max(last, run[i].startns);
        }
        // Read from one clock, the starts lie within a small part of a solve
        // (started one after the other, they would lie a solve apart); a
        // machine that others load delays a wake-up by some milliseconds.
        EXPECT_LT(last - first, shortest * 1000000 / 4)
            << (last - first) << " ns between the first and last, of " << shortest << " ms solves";
    }
    // Every copy has been waited for.
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

// childrenof lists the processes whose parent is pid.
std::vector<pid_t> childrenof(pid_t pid)
{
    std::vector<pid_t> children;
    DIR *proc = opendir("/proc");
    if (proc == nullptr)
        return children;
    while (const dirent *entry = readdir(proc)) {
        const std::string name = entry->d_name;
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream stat("/proc/" + name + "/stat");
        std::string line;
        std::getline(stat, line);
        const std::size_t close = line.rfind(')');
        if (close == std::string::npos)
            continue;
        std::istringstream rest(line.substr(close + 1));
        std::string state;
        pid_t parent = 0;
        if (rest >> state >> parent && parent == pid)
            children.push_back(static_cast<pid_t>(std::stol(name)));
    }
    closedir(proc);
    return children;
}

// waitforcopies waits up to 10 s until the report has n children.
std::vector<pid_t> waitforcopies(pid_t report, std::size_t n)
{
    for (int i = 0; i < 1000; i++) {
        auto children = childrenof(report);
        if (children.size() >= n)
            return children;
        usleep(10000);
    }
    return {};
}

// pinnedcopies waits up to 10 s until the report has a copy pinned to each
// of cpus, and gives their pids in the order of cpus: a copy is known by its
// CPU, whatever pid it got. Nothing when the copies do not get their CPUs.
std::vector<pid_t> pinnedcopies(pid_t report, const std::vector<int> &cpus)
{
    for (int attempt = 0; attempt < 1000; attempt++) {
        std::vector<pid_t> found(cpus.size(), -1);
        for (pid_t pid : childrenof(report))
            for (std::size_t k = 0; k < cpus.size(); k++)
                if (testing::affinity(pid) == std::vector<int>{cpus[k]})
                    found[k] = pid;
        if (std::find(found.begin(), found.end(), -1) == found.end())
            return found;
        usleep(10000);
    }
    return {};
}

bool gone(pid_t pid)
{
    // A copy the report has waited for exists no more, not even as a zombie.
    return kill(pid, 0) != 0 && errno == ESRCH;
}

// A report of copies ends within this, or the test fails by its SIGALRM.
constexpr unsigned COPIES_LIMIT_SECONDS = 60;

std::vector<std::string> longreport(std::size_t copies)
{
    return {"--copies", std::to_string(copies), "--runs", "100", "--opening", SHORT};
}

TEST(CopyProcesses, AKilledCopyEndsTheReport)
{
    const std::size_t n = std::min<std::size_t>(3, allowedcpus().size());
    testing::Child child =
        testing::startreport(longreport(n), testing::Setup::captured, COPIES_LIMIT_SECONDS);
    const std::vector<int> cpus = spreadcpus(allowedcpus(), n);
    const std::vector<pid_t> copies = pinnedcopies(child.pid, cpus);
    ASSERT_EQ(copies.size(), n);
    usleep(300000);  // into the runs
    kill(copies.back(), SIGKILL);
    const auto r = testing::finishreport(child);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("speedgauge-report: copy " + std::to_string(n) + " on CPU " +
                         std::to_string(cpus.back()) +
                         " was killed by signal 9 (Killed) during run "),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("; the other copies are stopped\n"), std::string::npos) << r.err;
    for (pid_t pid : copies)
        EXPECT_TRUE(gone(pid)) << pid;
}

TEST(CopyProcesses, EachCopyRunsOnTheCpuListedForIt)
{
    const std::vector<int> allowed = allowedcpus();
    if (allowed.size() < 2)
        GTEST_SKIP() << "one CPU: the list cannot differ from the default";
    // The last and the first allowed CPU, in that order, are not what the
    // copies get by default.
    const std::vector<int> cpus{allowed.back(), allowed.front()};
    ASSERT_NE(cpus, spreadcpus(allowed, 2));
    testing::Child child = testing::startreport(
        {"--copies", "2", "--cpu", std::to_string(cpus[0]) + "," + std::to_string(cpus[1]),
         "--runs", "20", "--opening", SHORT, "--json"},
        testing::Setup::captured, COPIES_LIMIT_SECONDS);
    const std::vector<pid_t> copies = pinnedcopies(child.pid, cpus);
    const auto r = testing::finishreport(child);
    EXPECT_EQ(copies.size(), 2U) << "copies pinned to CPUs " << cpus[0] << " and " << cpus[1];
    ASSERT_EQ(r.status, 0) << r.err;
    const auto j = nlohmann::json::parse(r.out);
    EXPECT_EQ(j["cpus"], cpus);
    for (const auto &run : j["runs"]) {
        ASSERT_EQ(run["copies"].size(), 2U);
        EXPECT_EQ(run["copies"][0]["cpu"], cpus[0]);
        EXPECT_EQ(run["copies"][1]["cpu"], cpus[1]);
    }
}

TEST(CopyProcesses, AStoppedCopyIsKilledAndNamed)
{
    // Once the others have answered, a stopped copy has 10 s after them; a
    // copy alone has 10 s after the time of the earlier runs.
    struct Case {
        std::size_t copies;
        std::size_t stopped;  // 0-based
        const char *bound;
    };
    const std::size_t most = std::min<std::size_t>(3, allowedcpus().size());
    std::vector<Case> cases{{1, 0, " s, where earlier runs took at most "}};
    if (most >= 2)
        cases.push_back({most, 1, " within 10.0 s after the others, which took at most "});
    for (const Case &c : cases) {
        const std::vector<int> cpus = spreadcpus(allowedcpus(), c.copies);
        // On a terminal the report shows its progress, by which the test
        // knows that two runs are done.
        testing::Child child = testing::startreport(
            longreport(c.copies), testing::Setup::stderrterminal, COPIES_LIMIT_SECONDS);
        const std::vector<pid_t> copies = pinnedcopies(child.pid, cpus);
        ASSERT_EQ(copies.size(), c.copies);
        std::string shown;
        for (int wait = 0; wait < 3000 && shown.find("run 3 of 100") == std::string::npos; wait++) {
            pollfd fd{child.master, POLLIN, 0};
            char buffer[256];
            const ssize_t n = poll(&fd, 1, 10) == 1 ? read(child.master, buffer, sizeof buffer) : 0;
            if (n > 0)
                shown.append(buffer, static_cast<std::size_t>(n));
        }
        EXPECT_NE(shown.find("run 3 of 100"), std::string::npos) << shown;
        kill(copies[c.stopped], SIGSTOP);
        auto r = testing::finishreport(child);
        r.err = shown + r.err;
        EXPECT_EQ(r.status, 1) << c.copies;
        EXPECT_EQ(r.out, "") << c.copies;
        // Stopped in its solve, or while it set up the next run.
        const std::string named = "speedgauge-report: copy " + std::to_string(c.stopped + 1) +
                                  " on CPU " + std::to_string(cpus[c.stopped]) + " did not ";
        EXPECT_NE(r.err.find(named), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.bound), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(", and is killed; the other copies are stopped\r\n"),
                  std::string::npos)
            << r.err;
        for (pid_t pid : copies)
            EXPECT_TRUE(gone(pid)) << pid;
    }
}

TEST(CopyProcesses, AFailingCopyIsHeardOnATerminalThatStopsBackgroundWriters)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer reserves more address space than the limit leaves";
#endif
    // The copy, in a process group of its own, writes the engine's message
    // to the terminal; stopped there, it would leave the report waiting.
    testing::Child child = testing::startreport({"--copies", "1", "--opening", SHORT},
                                                testing::Setup::stoppingterminal, 30);
    const auto r = testing::finishreport(child);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("speedgauge-report: cannot allocate 66448552 bytes for the "
                         "transposition table\r\n"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("speedgauge-report: copy 1 on CPU " +
                         std::to_string(allowedcpus().front()) +
                         " exited with status 1 during run 1; the other copies are stopped\r\n"),
              std::string::npos)
        << r.err;
}

TEST(CopyProcesses, ACopyFitsTheMemoryCountedForIt)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer's shadow memory is no part of a copy";
#endif
    // What a copy does: allocate the table, empty it (every page touched),
    // solve.
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        trans_init(PROGRAM);
        measure(SHORT, thisprocess(std::nullopt));
        _exit(0);
    }
    int wstatus = 0;
    rusage usage{};
    ASSERT_EQ(wait4(pid, &wstatus, 0, &usage), pid);
    ASSERT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0);
    const auto peak = static_cast<std::uint64_t>(usage.ru_maxrss) * 1024;
    EXPECT_GE(peak, TABLE_BYTES);
    EXPECT_LE(peak, COPY_BYTES);
}

TEST(CopyProcesses, AStopSignalStopsEveryCopy)
{
    for (const int signal : {SIGTERM, SIGINT}) {
        testing::Child child =
            testing::startreport(longreport(2), testing::Setup::captured, COPIES_LIMIT_SECONDS);
        const std::vector<pid_t> copies = waitforcopies(child.pid, 2);
        ASSERT_EQ(copies.size(), 2U);
        usleep(200000);
        kill(child.pid, signal);
        const auto r = testing::finishreport(child);
        EXPECT_EQ(r.status, 128 + signal);
        EXPECT_EQ(r.signal, signal) << "it exited where it should die by the signal";
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "speedgauge-report: stopped by signal " + std::to_string(signal) + " (" +
                             strsignal(signal) + "); the copies are stopped\n");
        for (pid_t pid : copies)
            EXPECT_TRUE(gone(pid)) << pid;
    }
}

TEST(CopyProcesses, ACopyWithoutItsTableEndsTheReport)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer reserves more address space than the limit leaves";
#endif
    const auto r =
        testing::runreport({"--copies", "1", "--opening", SHORT}, testing::Setup::memorylimited);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("speedgauge-report: cannot allocate 66448552 bytes for the "
                         "transposition table\n"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("speedgauge-report: copy 1 on CPU " +
                         std::to_string(allowedcpus().front()) +
                         " exited with status 1 during run 1; the other copies are stopped\n"),
              std::string::npos)
        << r.err;
}

TEST(CopyProcesses, TheReportOfCopies)
{
    const std::size_t n = std::min<std::size_t>(2, allowedcpus().size());
    const std::vector<int> cpus = spreadcpus(allowedcpus(), n);
    const auto r = testing::runreport(
        {"--copies", std::to_string(n), "--runs", "2", "--opening", SHORT, "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto j = nlohmann::json::parse(r.out);
    EXPECT_EQ(j["copies"], n);
    EXPECT_EQ(j["cpus"], cpus);
    ASSERT_EQ(j["runs"].size(), 2U);
    std::vector<std::int64_t> times;
    for (const auto &run : j["runs"]) {
        ASSERT_EQ(run["copies"].size(), n);
        std::int64_t slowest = 0;
        for (std::size_t i = 0; i < n; i++) {
            const auto &copy = run["copies"][i];
            EXPECT_EQ(copy["cpu"], cpus[i]);
            EXPECT_EQ(copy["stores"], 488842);
            times.push_back(copy["user_ms"].get<std::int64_t>() + 1);
            slowest = std::max(slowest, copy["user_ms"].get<std::int64_t>());
        }
        EXPECT_EQ(run["user_ms"], slowest);  // the run is that of its slowest copy
    }
    EXPECT_EQ(j["runs_ms"], times);  // every copy's time, run by run
    std::sort(times.begin(), times.end());
    EXPECT_EQ(j["min_ms"], times.front());
    EXPECT_EQ(j["median_ms"], times[(times.size() - 1) / 2]);
    EXPECT_EQ(j["max_ms"], times.back());
    EXPECT_EQ(j["conditions"]["cpu"], nullptr);
}

}  // namespace
}  // namespace speedgauge::report
