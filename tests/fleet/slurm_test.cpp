// speedgauge-fleet run end to end, against the three-node Slurm cluster that
// scripts/test-cluster starts for these tests (SLURM_CONF points at it).
// Without root there is no cluster, and each test says it was skipped.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <thread>

#include "runfleet.hpp"

namespace speedgauge {
namespace {

using testing::readfile;
using testing::runfleet;
using testing::TempDir;

// A short opening: each node's report takes well under a second.
constexpr const char *SHORT_OPENING = "44444455";

class FleetSlurm : public ::testing::Test {
  protected:
    void SetUp() override
    {
        if (geteuid() != 0)
            GTEST_SKIP() << "skipped: the test cluster needs root (its daemons run as root and "
                            "munge)";
        const char *conf = std::getenv("SLURM_CONF");
        if (conf == nullptr || access(conf, R_OK) != 0)
            GTEST_SKIP() << "skipped: no test cluster (scripts/test-cluster start did not run; "
                            "are slurmctld, slurmd, slurm-client and munge installed?)";
        conf_ = conf;
    }

    std::string conf_;
};

std::vector<std::string> lines(const std::string &text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

std::set<std::string> rownodes(const nlohmann::json &summary)
{
    std::set<std::string> names;
    for (const auto &row : summary["nodes"])
        names.insert(row["node"].get<std::string>());
    return names;
}

// With three runs each line is longer than the 1024 bytes srun hands on at
// once, so it comes in pieces that must be joined.
TEST_F(FleetSlurm, ThreeNodesGiveThreeRowsAndARawFileOfThreeLines)
{
    TempDir dir;
    const std::string raw = dir.file("raw.jsonl");
    const auto r = runfleet({{"run", "--nodes", "3", "--output", raw, "--json", "--", "--opening",
                              SHORT_OPENING, "--runs", "3"},
                             "",
                             {},
                             {},
                             dir.path()});
    ASSERT_EQ(r.status, 0) << r.err << r.out;
    const auto summary = nlohmann::json::parse(r.out);
    EXPECT_EQ(rownodes(summary), (std::set<std::string>{"n1", "n2", "n3"}));
    EXPECT_EQ(summary["failed"].size(), 0u);
    EXPECT_EQ(summary["openings"], nlohmann::json({SHORT_OPENING}));

    const auto rawlines = lines(readfile(raw));
    ASSERT_EQ(rawlines.size(), 3u);
    std::set<std::string> nodes;
    for (const auto &line : rawlines) {
        const auto report = nlohmann::json::parse(line);
        EXPECT_EQ(report["format_version"], 2);
        EXPECT_GT(line.size(), 1024u);
        nodes.insert(report["scheduler"]["node"].get<std::string>());
    }
    EXPECT_EQ(nodes, (std::set<std::string>{"n1", "n2", "n3"}));
    EXPECT_NE(r.err.find("the nodes' lines are in " + raw), std::string::npos) << r.err;
}

// Inside an allocation, all of its nodes are the default, and the report
// program's own options pass through unchanged.
TEST_F(FleetSlurm, InsideAnAllocationItRunsOnAllOfItsNodes)
{
    TempDir dir;
    const std::string raw = dir.file("raw.jsonl");
    const std::string command = std::string("salloc --nodes=3 --quiet ") +
                                SPEEDGAUGE_FLEET_PROGRAM + " run --output " + raw +
                                " --csv -- --opening " + SHORT_OPENING + " --runs 2";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const auto rawlines = lines(readfile(raw));
    ASSERT_EQ(rawlines.size(), 3u);
    for (const auto &line : rawlines)
        EXPECT_EQ(nlohmann::json::parse(line)["runs_ms"].size(), 2u) << line;
}

// One node's task fails without a line and another prints something that is
// no report: both are listed as failed, with the reason, and the rest is
// summarised.
TEST_F(FleetSlurm, FailedNodesAreListedWithTheirReason)
{
    TempDir dir;
    const std::string wrapper =
        dir.write("report", std::string("#!/bin/sh\n"
                                        "case $SLURMD_NODENAME in\n"
                                        "n2) echo 'made to fail on n2' >&2; exit 3 ;;\n"
                                        "n3) echo 'Segmentation fault'; exit 0 ;;\n"
                                        "esac\n"
                                        "exec ") +
                                SPEEDGAUGE_REPORT_PROGRAM + " \"$@\"\n");
    chmod(wrapper.c_str(), 0755);
    const std::string raw = dir.file("raw.jsonl");
    const auto r = runfleet({{"run", "--nodes", "3", "--report", wrapper, "--output", raw, "--json",
                              "--", "--opening", SHORT_OPENING},
                             "",
                             {},
                             {},
                             dir.path()});
    EXPECT_EQ(r.status, 1) << r.err;
    const auto summary = nlohmann::json::parse(r.out);
    EXPECT_EQ(rownodes(summary), std::set<std::string>{"n1"});
    ASSERT_EQ(summary["failed"].size(), 2u) << summary.dump(1);
    std::string reasons;
    for (const auto &f : summary["failed"])
        reasons += f["node"].is_null() ? "" : f["node"].get<std::string>() + ": ";
    for (const auto &f : summary["failed"])
        reasons += f["reason"].get<std::string>() + "\n";
    EXPECT_NE(reasons.find("n2: "), std::string::npos) << reasons;
    EXPECT_NE(reasons.find("no line: Exited with exit code 3; it said: made to fail on n2"),
              std::string::npos)
        << reasons;
    EXPECT_NE(reasons.find("not a report: not JSON"), std::string::npos) << reasons;
    EXPECT_EQ(lines(readfile(raw)).size(), 2u);
}

TEST_F(FleetSlurm, AnUnknownPartitionIsAFailureOfSrun)
{
    TempDir dir;
    const auto r =
        runfleet({{"run", "--nodes", "3", "--partition", "nosuch"}, "", {}, {}, dir.path()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("speedgauge-fleet: srun failed (status 1): error: Unable to allocate "
                         "resources: Invalid partition"),
              std::string::npos)
        << r.err;
    EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << "no raw file is left for no run";
}

// ours lists the pids of the programs named that run for this cluster.
std::vector<pid_t> ours(const std::string &conf, const std::set<std::string> &names)
{
    std::vector<pid_t> pids;
    for (const auto &entry : std::filesystem::directory_iterator("/proc")) {
        const std::string pid = entry.path().filename();
        if (pid.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::string comm = readfile(entry.path() / "comm");
        if (!comm.empty() && comm.back() == '\n')
            comm.pop_back();
        if (names.count(comm) == 0)
            continue;
        const std::string environ = readfile(entry.path() / "environ");
        if (environ.find(std::string("SLURM_CONF=") + conf + '\0') != std::string::npos)
            pids.push_back(std::stoi(pid));
    }
    return pids;
}

// A stop reaches srun and through it the tasks; when the program is gone,
// nothing of the run is left: no srun, no report, no job.
TEST_F(FleetSlurm, AStopIsPassedOnAndLeavesNothingRunning)
{
    TempDir dir;
    const std::set<std::string> reports{"speedgauge-repo"};  // comm is cut to 15 bytes
    testing::Child child(
        {{"run", "--nodes", "3", "--output", dir.file("raw.jsonl")}, "", {}, {}, dir.path()});
    // The benchmark opening keeps every node busy long enough.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (ours(conf_, reports).size() < 3 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(ours(conf_, reports).size(), 3u) << "the three reports did not start";

    // The benchmark takes half a minute or more: an end well before that is
    // the stop's doing.
    const auto stopped = std::chrono::steady_clock::now();
    kill(child.pid(), SIGTERM);
    const auto r = child.finish();
    EXPECT_LT(std::chrono::steady_clock::now() - stopped, std::chrono::seconds(15))
        << "the stop did not reach the tasks";
    EXPECT_EQ(r.status, 128 + SIGTERM) << r.err;
    EXPECT_NE(r.err.find("stopped by signal 15; the lines the nodes gave so far are in"),
              std::string::npos)
        << r.err;

    const std::set<std::string> programs{"srun", "speedgauge-repo", "slurmstepd"};
    const auto gone = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!ours(conf_, programs).empty() && std::chrono::steady_clock::now() < gone)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(ours(conf_, programs).empty()) << "a program of the run outlived it";
    std::FILE *queue = popen("squeue --noheader --format=%i", "r");
    ASSERT_NE(queue, nullptr);
    char buffer[256];
    std::string jobs;
    while (std::fgets(buffer, sizeof buffer, queue) != nullptr)
        jobs += buffer;
    pclose(queue);
    EXPECT_EQ(jobs, "") << "a job outlived the run";
}

}  // namespace
}  // namespace speedgauge

namespace speedgauge {
namespace {

// --broadcast has srun copy the report program to /tmp of each node, and the
// tasks run the copies.
TEST_F(FleetSlurm, BroadcastRunsACopyOnEachNode)
{
    TempDir dir;
    const std::string raw = dir.file("raw.jsonl");
    const auto r = runfleet({{"run", "--nodes", "3", "--broadcast", "--output", raw, "--json", "--",
                              "--opening", SHORT_OPENING},
                             "",
                             {},
                             {},
                             dir.path()});
    ASSERT_EQ(r.status, 0) << r.err << r.out;
    const auto rawlines = lines(readfile(raw));
    ASSERT_EQ(rawlines.size(), 3u);
    const auto job = nlohmann::json::parse(rawlines[0])["scheduler"]["job_id"].get<int>();
    for (const char *node : {"n1", "n2", "n3"}) {
        const std::string copy =
            "/tmp/slurm_bcast_" + std::to_string(job) + ".0_" + std::string(node);
        EXPECT_TRUE(std::filesystem::exists(copy)) << copy;
        std::filesystem::remove(copy);
    }
}

}  // namespace
}  // namespace speedgauge

namespace speedgauge {
namespace {

// Two calibrations of the same cluster, one after the other: compare finds
// every node in both and none changed, status 0. The three simulated nodes
// share this one machine, whose other work moves runs of a tenth of a second
// by 10 to 15 % from one calibration to the next (seen here: 115 ms, then
// 101 ms on one node); the rule's default is for real nodes, so this test
// allows 50 %. The rule itself is tested on fixtures (compare_test.cpp).
TEST_F(FleetSlurm, TwoRunsOfTheSameClusterCompareWithNoChange)
{
    TempDir dir;
    std::vector<std::string> raws;
    for (const char *name : {"first.jsonl", "second.jsonl"}) {
        raws.push_back(dir.file(name));
        const auto r = runfleet({{"run", "--nodes", "3", "--output", raws.back(), "--", "--opening",
                                  SHORT_OPENING, "--runs", "3"},
                                 "",
                                 {},
                                 {},
                                 dir.path()});
        ASSERT_EQ(r.status, 0) << r.err << r.out;
    }
    const auto r = runfleet({{"compare", "--change-percent", "50", "--json", raws[0], raws[1]},
                             "",
                             {},
                             {},
                             dir.path()});
    EXPECT_EQ(r.status, 0) << r.err << r.out;
    const auto c = nlohmann::json::parse(r.out);
    EXPECT_EQ(c["compared"], 3);
    EXPECT_EQ(c["changed"], nlohmann::json::array());
    EXPECT_EQ(c["gone"].size() + c["new"].size() + c["not_compared"].size() + c["failed"].size(),
              0u)
        << c.dump(1);
    std::set<std::string> names;
    for (const auto &n : c["nodes"]) {
        names.insert(n["node"].get<std::string>());
        EXPECT_TRUE(n["old_noise_ms"].is_array()) << n.dump();
    }
    EXPECT_EQ(names, (std::set<std::string>{"n1", "n2", "n3"}));
}

}  // namespace
}  // namespace speedgauge
