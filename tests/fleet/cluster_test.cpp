// speedgauge-fleet run end to end, against the three-node Slurm cluster that
// scripts/test-cluster starts for these tests (SLURM_CONF points at it, once
// SetUp has read where it is).
// Without root there is no cluster, and each test says it was skipped.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <thread>

#include "format/reportjson.hpp"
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
        // The start left the cluster's folder in the file this names.
        const char *place = std::getenv("SPEEDGAUGE_TEST_CLUSTER");
        if (place == nullptr)
            GTEST_SKIP() << "skipped: no test cluster (SPEEDGAUGE_TEST_CLUSTER is not set)";
        std::string folder = readfile(place);
        while (!folder.empty() && folder.back() == '\n')
            folder.pop_back();
        if (folder.empty())
            GTEST_SKIP() << "skipped: the test cluster did not start: "
                            "scripts/test-cluster start did not run";
        const std::string conf = folder + "/slurm.conf";
        setenv("SLURM_CONF", conf.c_str(), 1);
        if (access(conf.c_str(), R_OK) != 0) {
            // A start that failed left its reason beside the configuration.
            const auto failed = std::filesystem::path(conf).parent_path() / "start-failed";
            std::string why = readfile(failed.string());
            while (!why.empty() && why.back() == '\n')
                why.pop_back();
            if (why.empty())
                why = "scripts/test-cluster start did not run";
            GTEST_SKIP() << "skipped: the test cluster did not start: " << why;
        }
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

// calibrate runs the fleet on the three nodes, the short opening runs times
// each, its raw file raw, its summary in JSON and its page in page.html.
testing::Outcome calibrate(const TempDir &dir, const std::string &raw, const char *runs)
{
    return runfleet({{"run", "--nodes", "3", "--output", raw, "--json", "--page",
                      dir.file("page.html"), "--", "--opening", SHORT_OPENING, "--runs", runs},
                     "",
                     {},
                     {},
                     dir.path()});
}

// With four runs each line is longer than the 1024 bytes srun hands on at
// once, so it comes in pieces that must be joined. (Three gave lines of
// 1022 bytes and more, by the digits of their figures and the job's number.)
TEST_F(FleetSlurm, ThreeNodesGiveThreeRowsAndARawFileOfThreeLines)
{
    TempDir dir;
    const std::string raw = dir.file("raw.jsonl");
    const auto r = calibrate(dir, raw, "4");
    ASSERT_EQ(r.status, 0) << r.err << r.out;
    const auto summary = nlohmann::json::parse(r.out);
    EXPECT_EQ(rownodes(summary), (std::set<std::string>{"n1", "n2", "n3"}));
    EXPECT_EQ(summary["failed"].size(), 0u);
    EXPECT_EQ(summary["openings"], nlohmann::json({SHORT_OPENING}));
    // Dated by the lines, each measured in this run.
    EXPECT_TRUE(summary["measured_first"].is_string()) << summary["measured_first"];
    EXPECT_EQ(summary["undated_nodes"], 0);

    const auto rawlines = lines(readfile(raw));
    ASSERT_EQ(rawlines.size(), 3u);
    std::set<std::string> nodes;
    for (const auto &line : rawlines) {
        const auto report = nlohmann::json::parse(line);
        EXPECT_EQ(report["format_version"], format::FORMAT_VERSION);
        EXPECT_GT(line.size(), 1024u);
        nodes.insert(report["scheduler"]["node"].get<std::string>());
    }
    EXPECT_EQ(nodes, (std::set<std::string>{"n1", "n2", "n3"}));
    EXPECT_NE(r.err.find("the nodes' lines are in " + raw), std::string::npos) << r.err;
    // The page of the same run, a row a node.
    const std::string page = readfile(dir.file("page.html"));
    for (const char *node : {"n1", "n2", "n3"})
        EXPECT_NE(page.find(std::string("<td>") + node + "</td>"), std::string::npos) << node;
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

// wrapper is a report program that misbehaves on one node as MODE says and
// runs the real report elsewhere.
std::string wrapper(const TempDir &dir)
{
    std::string path = dir.write(
        "report", std::string("#!/bin/sh\n"
                              "case $MODE.$SLURMD_NODENAME in\n"
                              "fail.n2) echo 'made to fail on n2' >&2; exit 3 ;;\n"
                              "garbage.n3) echo 'Segmentation fault'; exit 0 ;;\n"
                              "stray.n2) echo '{ stray' ;;\n"
                              "long.n2) head -c 2000000 /dev/zero | tr '\\000' x; echo ;;\n"
                              "silent.n1) exit 0 ;;\n"
                              "hang.n2) exec sleep 600 ;;\n"
                              "slow.n2) sleep 2.5 ;;\n"
                              "flood.n1|flood.n2) yes 'debug: looping' | head -c 100000000; "
                              "exit 0 ;;\n"
                              "endless.n1|endless.n2) head -c 200000000 /dev/zero | tr '\\000' x; "
                              "exit 0 ;;\n"
                              "esac\n"
                              "exec ") +
                      SPEEDGAUGE_REPORT_PROGRAM + " \"$@\"\n");
    chmod(path.c_str(), 0755);
    return path;
}

std::string queue()
{
    std::FILE *q = popen("squeue --noheader --format=%i", "r");
    if (q == nullptr)
        return "squeue did not run";
    char buffer[256];
    std::string jobs;
    while (std::fgets(buffer, sizeof buffer, q) != nullptr)
        jobs += buffer;
    pclose(q);
    return jobs;
}

// emptyqueue waits a little for the queue to empty: a cancelled job
// completes within seconds.
std::string emptyqueue(std::chrono::seconds bound = std::chrono::seconds(15))
{
    const auto deadline = std::chrono::steady_clock::now() + bound;
    std::string jobs = queue();
    while (!jobs.empty() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        jobs = queue();
    }
    return jobs;
}

std::string failedlist(const nlohmann::json &summary)
{
    std::string out;
    for (const auto &f : summary["failed"])
        out += (f["node"].is_null() ? "-" : f["node"].get<std::string>()) + ": " +
               f["reason"].get<std::string>() + "\n";
    return out;
}

// Inside an allocation of three nodes, and inside a step of one task of
// it, a run counts the nodes and tasks it asked for, not the allocation's or
// the step's, and lists no node it did not ask for.
TEST_F(FleetSlurm, InsideAnAllocationOrAStepItRunsWhatItAskedFor)
{
    struct Case {
        std::string how;  // the run's options, or a step around it
        std::size_t rows;
        std::set<std::string> only;  // the rows' nodes, when they are known
    };
    const std::string fleet = SPEEDGAUGE_FLEET_PROGRAM;
    const Case cases[] = {
        {"run --nodes 2", 2, {}},
        {"run --nodelist n3", 1, {"n3"}},
        {"step", 3, {"n1", "n2", "n3"}},
    };
    for (const auto &c : cases) {
        TempDir dir;
        const std::string raw = dir.file("raw.jsonl");
        // The run, inside a step of one task of the allocation for "step".
        std::string command = "salloc --nodes=3 --quiet ";
        if (c.how == "step")
            command += "srun --nodes=1 --ntasks=1 --overlap ";
        command += fleet;
        command += c.how == "step" ? std::string(" run") : " " + c.how;
        command += " --output " + raw + " --json -- --opening ";
        command += SHORT_OPENING;
        command += " >" + dir.file("out") + " 2>" + dir.file("err");
        const int status = std::system(command.c_str());
        const std::string err = readfile(dir.file("err"));
        ASSERT_EQ(status, 0) << c.how << "\n" << err;
        const auto summary = nlohmann::json::parse(readfile(dir.file("out")));
        EXPECT_EQ(summary["nodes"].size(), c.rows) << c.how;
        EXPECT_EQ(summary["failed"].size(), 0u) << c.how << "\n" << failedlist(summary);
        if (!c.only.empty()) {
            EXPECT_EQ(rownodes(summary), c.only) << c.how;
        }
        EXPECT_EQ(lines(readfile(raw)).size(), c.rows) << c.how;
        EXPECT_EQ(err.find("inside step") != std::string::npos, c.how == "step") << err;
    }
}

// A failing task, as the wrapper's MODE makes it: the node it fails on and
// the start of its reason, the nodes summarised, and the raw file's lines.
struct Failure {
    const char *mode;
    std::vector<std::string> options;
    std::set<std::string> rows;
    std::vector<std::string> failed;  // "node: start of the reason", in order
    std::size_t rawlines;
};

// expectfailure runs the fleet on the three nodes with the wrapper in the
// failure's mode: the failed task is listed with its node and why, and the
// others are summarised; the raw file, summarised again, gives the same list.
void expectfailure(const Failure &c)
{
    TempDir dir;
    const std::string raw = dir.file("raw.jsonl");
    std::vector<std::string> args{"run",        "--nodes",  "3", "--report",
                                  wrapper(dir), "--output", raw, "--json"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.insert(args.end(), {"--", "--opening", SHORT_OPENING});
    const auto started = std::chrono::steady_clock::now();
    const auto r = runfleet({args, "", {{"MODE", c.mode}}, {}, dir.path()});
    // A minute's limit ends within Slurm's check, every 30 s, after it.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(100)) << c.mode;
    EXPECT_EQ(r.status, 1) << c.mode << r.err;
    const auto summary = nlohmann::json::parse(r.out);
    EXPECT_EQ(rownodes(summary), c.rows) << c.mode;
    const std::string failed = failedlist(summary);
    const auto listed = lines(failed);
    ASSERT_EQ(listed.size(), c.failed.size()) << c.mode << "\n" << failed;
    for (std::size_t i = 0; i < listed.size(); i++)
        EXPECT_EQ(listed[i].substr(0, c.failed[i].size()), c.failed[i]) << c.mode;
    EXPECT_EQ(lines(readfile(raw)).size(), c.rawlines) << c.mode;
    EXPECT_EQ(r.err.find('\r'), std::string::npos) << "a progress line off a terminal";

    const auto again = runfleet({{"summarize", "--json", raw}, "", {}, {}, dir.path()});
    EXPECT_EQ(again.status, 1) << c.mode;
    EXPECT_EQ(failedlist(nlohmann::json::parse(again.out)), failed) << c.mode;
    EXPECT_EQ(emptyqueue(), "") << c.mode;
}

// A task that fails, prints what is no report or prints nothing is listed
// as failed with its node and why.
TEST_F(FleetSlurm, EveryFailureNamesItsNode)
{
    const Failure cases[] = {
        {"fail",
         {},
         {"n1", "n3"},
         {"n2: no line from task 1: Exited with exit code 3; it said: made to fail on n2"},
         3},
        {"garbage",
         {},
         {"n1", "n2"},
         {"n3: not a report: not JSON; it began: Segmentation fault"},
         3},
        {"stray", {}, {"n1", "n2", "n3"}, {"n2: not a report: not JSON; it began: { stray"}, 4},
        {"long",
         {},
         {"n1", "n2", "n3"},
         {"n2: not a report: not JSON; it began: " + std::string(200, 'x') + "..."},
         4},
        {"silent", {}, {"n2", "n3"}, {"n1: no line from task 0: Completed"}, 3},
    };
    for (const auto &c : cases)
        expectfailure(c);
}

// The tests of FleetSlurmAside wait on the cluster for a minute or more, and
// take a cluster of their own (tests/fleet/CMakeLists.txt), so that the
// others run on theirs meanwhile.
class FleetSlurmAside : public FleetSlurm {};

// A task that hangs past the time limit, of one minute, Slurm's least, is
// listed as failed with its node and the limit.
TEST_F(FleetSlurmAside, ATaskPastTheTimeLimitNamesItsNodeAndTheLimit)
{
    expectfailure({"hang",
                   {"--time-limit", "1"},
                   {"n1", "n3"},
                   {"n2: no line from task 1: timed out after 1 min"},
                   3});
}

TEST_F(FleetSlurm, ARequestThatCanNeverBeMetEndsAtOnce)
{
    struct Case {
        std::vector<std::string> args;
        const char *reason;
    };
    const Case cases[] = {
        {{"--nodes", "5"}, "PartitionConfig"},
        {{"--partition", "short", "--nodes", "1", "--time-limit", "5"}, "PartitionTimeLimit"},
    };
    for (const auto &c : cases) {
        TempDir dir;
        std::vector<std::string> args{"run"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const auto started = std::chrono::steady_clock::now();
        const auto r = runfleet({args, "", {}, {}, dir.path()});
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find("speedgauge-fleet: Slurm can never run this request (job "),
                  std::string::npos)
            << r.err;
        EXPECT_NE(r.err.find(std::string(" pending: ") + c.reason + "); it is cancelled"),
                  std::string::npos)
            << r.err;
        EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << "no raw file is left for no run";
        EXPECT_EQ(emptyqueue(), "");
    }
}

// NodeDown takes n2 out of service as an administrator would, and puts it
// back.
class NodeDown {
  public:
    explicit NodeDown(const char *state)
    {
        const std::string command =
            std::string("scontrol update NodeName=n2 State=") + state + " Reason=test";
        ok_ = std::system(command.c_str()) == 0;
    }
    ~NodeDown()
    {
        if (std::system("scontrol update NodeName=n2 State=RESUME") != 0)
            ADD_FAILURE() << "n2 could not be resumed";
        // Back in service once sinfo shows it idle.
        for (int i = 0; i < 100; i++) {
            std::FILE *p = popen("sinfo --noheader --nodes=n2 --format=%T", "r");
            char state[64] = "";
            if (p != nullptr) {
                if (std::fgets(state, sizeof state, p) == nullptr)
                    state[0] = '\0';
                pclose(p);
            }
            if (std::string(state) == "idle\n")
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    NodeDown(const NodeDown &) = delete;
    NodeDown &operator=(const NodeDown &) = delete;
    bool ok() const { return ok_; }

  private:
    bool ok_;
};

// A job that waits for a node that is down waits no longer than --wait, is
// cancelled, and the node is named with its state and reason.
TEST_F(FleetSlurm, AWaitLongerThanWaitIsCancelledAndNamesTheNode)
{
    const NodeDown down("DOWN");
    ASSERT_TRUE(down.ok());
    TempDir dir;
    const auto started = std::chrono::steady_clock::now();
    const auto r = runfleet({{"run", "--nodes", "3", "--wait", "0.05"}, "", {}, {}, dir.path()});
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(15));
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("speedgauge-fleet: gave up after waiting 0.05 min for job "),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("; it is cancelled; unavailable: n2 down (test)\n"), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find(" is queued: it waits for Slurm to start it\n"), std::string::npos)
        << r.err;
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
    EXPECT_EQ(emptyqueue(), "");
}

// --all runs on every node Slurm can run on and lists the others, in every
// form; they do not make the run fail.
TEST_F(FleetSlurm, AllCalibratesTheNodesThatCanRunAndListsTheOthers)
{
    const NodeDown drained("DRAIN");
    ASSERT_TRUE(drained.ok());
    TempDir dir;
    const std::string raw = dir.file("raw.jsonl");
    const auto r = runfleet({{"run", "--all", "--partition", "fleet", "--output", raw, "--json",
                              "--", "--opening", SHORT_OPENING},
                             "",
                             {},
                             {},
                             dir.path()});
    ASSERT_EQ(r.status, 0) << r.err << r.out;
    const auto summary = nlohmann::json::parse(r.out);
    EXPECT_EQ(rownodes(summary), (std::set<std::string>{"n1", "n3"}));
    EXPECT_EQ(summary["not_calibrated"],
              nlohmann::json::parse(R"([{"node":"n2","state":"drained","reason":"test"}])"));
    // The raw file says so too.
    const auto again = runfleet({{"summarize", "--json", raw}, "", {}, {}, dir.path()});
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(nlohmann::json::parse(again.out)["not_calibrated"], summary["not_calibrated"]);
    const auto text = runfleet(
        {{"run", "--all", "--output", dir.file("text.jsonl"), "--", "--opening", SHORT_OPENING},
         "",
         {},
         {},
         dir.path()});
    EXPECT_EQ(text.status, 0) << text.err;
    EXPECT_NE(text.out.find("nodes: 2 reported, 0 failed, 1 not calibrated\nnot calibrated: n2 "
                            "drained (test)\n"),
              std::string::npos)
        << text.out;
}

// shell runs a command line of sh, and gives what it printed on both
// outputs, and its status.
testing::Outcome shell(const std::string &command)
{
    const std::string line = command + " 2>&1";
    std::FILE *p = popen(line.c_str(), "r");
    std::string out;
    char buffer[4096];
    std::size_t n;
    while (p != nullptr && (n = std::fread(buffer, 1, sizeof buffer, p)) > 0)
        out.append(buffer, n);
    const int status = p != nullptr ? pclose(p) : -1;
    return {WIFEXITED(status) ? WEXITSTATUS(status) : 128, out, ""};
}

// On a terminal, the waiting job and then the nodes' progress are shown on
// one rewritten line of standard error.
TEST_F(FleetSlurm, ATerminalShowsTheWaitAndTheProgress)
{
    TempDir dir;
    auto onterminal = [&](const std::string &args) {
        return shell("cd " + dir.path() + " && MODE=slow script -qec '" + SPEEDGAUGE_FLEET_PROGRAM +
                     " run " + args + " >/dev/null' /dev/null")
            .out;
    };
    const std::string running =
        onterminal("--nodes 3 --report " + wrapper(dir) + " --output " + dir.file("raw.jsonl") +
                   " -- --opening " + SHORT_OPENING);
    EXPECT_NE(running.find("\r2 of 3 nodes reported, 0 failed, 0:0"), std::string::npos) << running;
    EXPECT_NE(running.find("\r\033[K"), std::string::npos) << "the line is cleared at the end";
    const NodeDown down("DOWN");
    const std::string waiting = onterminal("--nodes 3 --wait 0.05");
    EXPECT_NE(waiting.find("\rjob "), std::string::npos) << waiting;
    EXPECT_NE(waiting.find(" waiting: Nodes required for job are DOWN"), std::string::npos)
        << waiting;
}

// A reader that has gone is a failure said on standard error, not an end by
// SIGPIPE; the raw file holds the lines.
TEST_F(FleetSlurm, AClosedOutputIsAFailureThatSaysSo)
{
    TempDir dir;
    const std::string command = "cd " + dir.path() + " && " + SPEEDGAUGE_FLEET_PROGRAM +
                                " run --nodes 3 --output raw.jsonl -- --opening " + SHORT_OPENING +
                                " 2>err.txt | true; echo ${PIPESTATUS[0]} >status.txt";
    ASSERT_EQ(std::system(("bash -c '" + command + "'").c_str()), 0);
    EXPECT_EQ(readfile(dir.file("status.txt")), "1\n");
    EXPECT_NE(readfile(dir.file("err.txt"))
                  .find("speedgauge-fleet: cannot write the result: Broken pipe\n"),
              std::string::npos)
        << readfile(dir.file("err.txt"));
    EXPECT_EQ(lines(readfile(dir.file("raw.jsonl"))).size(), 3u);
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

// reportsstarted waits up to 30 s for count report programs to run for this
// cluster, and gives how many do. Those that run when it is called, the
// last of an earlier test's still ending on a busy machine, do not count.
std::size_t reportsstarted(const std::string &conf, std::size_t count)
{
    const std::set<std::string> reports{"speedgauge-repo"};  // comm is cut to 15 bytes
    const std::vector<pid_t> earlier = ours(conf, reports);
    const auto started = [&] {
        std::size_t n = 0;
        for (const pid_t pid : ours(conf, reports))
            if (std::find(earlier.begin(), earlier.end(), pid) == earlier.end())
                n++;
        return n;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (started() < count && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return started();
}

// A stop reaches srun and through it the tasks; when the program is gone,
// nothing of the run is left: no srun, no report, no job.
TEST_F(FleetSlurm, AStopIsPassedOnAndLeavesNothingRunning)
{
    TempDir dir;
    testing::Child child(
        {{"run", "--nodes", "3", "--output", dir.file("raw.jsonl")}, "", {}, {}, dir.path()});
    // The benchmark opening keeps every node busy long enough.
    ASSERT_EQ(reportsstarted(conf_, 3), 3u) << "the three reports did not start";

    // The benchmark takes half a minute or more: an end well before that is
    // the stop's doing.
    const auto stopped = std::chrono::steady_clock::now();
    kill(child.pid(), SIGTERM);
    const auto r = child.finish();
    EXPECT_LT(std::chrono::steady_clock::now() - stopped, std::chrono::seconds(15))
        << "the stop did not reach the tasks";
    EXPECT_EQ(r.status, 128 + SIGTERM) << r.err;
    EXPECT_NE(r.err.find("stopped by signal 15; job "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(" is cancelled; no line came from the nodes; no raw file is kept"),
              std::string::npos)
        << r.err;

    const std::set<std::string> programs{"srun", "speedgauge-repo", "slurmstepd"};
    const auto gone = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!ours(conf_, programs).empty() && std::chrono::steady_clock::now() < gone)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(ours(conf_, programs).empty()) << "a program of the run outlived it";
    EXPECT_EQ(emptyqueue(), "") << "a job outlived the run";
}

// Under nohup a logout's SIGHUP is ignored: the run goes on to its end, and
// its job is not cancelled.
TEST_F(FleetSlurm, AHangupUnderNohupLeavesTheRunGoing)
{
    TempDir dir;
    testing::Launch launch{{"run", "--nodes", "3", "--output", dir.file("raw.jsonl"), "--json",
                            "--", "--opening", SHORT_OPENING, "--runs", "30"},
                           "",
                           {},
                           {},
                           dir.path()};
    launch.ignored = {SIGHUP};
    testing::Child child(launch);
    reportsstarted(conf_, 1);
    kill(child.pid(), SIGHUP);
    const auto r = child.finish();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("stopped by signal"), std::string::npos) << r.err;
    EXPECT_EQ(nlohmann::json::parse(r.out)["reported"], 3) << r.out;
    EXPECT_EQ(emptyqueue(), "") << "a job outlived the run";
}

// SIGKILL cannot be caught: srun dies with the program and takes the job
// with it.
TEST_F(FleetSlurm, AKillLeavesNothingOfTheRun)
{
    TempDir dir;
    testing::Child child(
        {{"run", "--nodes", "3", "--output", dir.file("raw.jsonl")}, "", {}, {}, dir.path()});
    ASSERT_EQ(reportsstarted(conf_, 3), 3u) << "the three reports did not start";
    kill(child.pid(), SIGKILL);
    EXPECT_EQ(child.finish().status, 128 + SIGKILL);

    const std::set<std::string> programs{"srun", "speedgauge-repo", "slurmstepd"};
    const auto gone = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while ((!ours(conf_, programs).empty() || !queue().empty()) &&
           std::chrono::steady_clock::now() < gone)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(ours(conf_, programs).empty()) << "a program of the run outlived it";
    EXPECT_EQ(queue(), "") << "a job outlived the run";
}

// Two quick stops, as timeout sends them, at any moment of the start: no job
// is left, running or pending.
TEST_F(FleetSlurm, TwoQuickStopsLeaveNoJob)
{
    for (const int ms : {0, 20, 50, 100, 200, 400, 800, 1500}) {
        TempDir dir;
        testing::Child child(
            {{"run", "--nodes", "3", "--output", dir.file("raw.jsonl")}, "", {}, {}, dir.path()});
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        kill(child.pid(), SIGTERM);
        kill(child.pid(), SIGTERM);
        const auto r = child.finish();
        EXPECT_EQ(r.status, 128 + SIGTERM) << ms << " ms\n" << r.err;
        EXPECT_EQ(emptyqueue(std::chrono::seconds(5)), "")
            << "a job outlived the run, " << ms << " ms";
    }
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
// share this one machine with the other tests, whose work moves runs of a
// fifth of a second by up to 60 % between two calibrations (seen here: 198 ms,
// then 283 ms on one node while the others got faster), so this test takes
// the largest allowed change; what it checks is the path from two real runs
// to the verdict. The rule itself is tested on fixtures (compare_test.cpp).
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
    const auto r = runfleet({{"compare", "--change-percent", "1000", "--json", raws[0], raws[1]},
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

namespace speedgauge {
namespace {

std::string jobfield(const std::string &job, const std::string &field)
{
    const std::string shown = shell("scontrol show job " + job).out;
    const auto at = shown.find(" " + field + "=");
    if (at == std::string::npos)
        return "";
    const auto start = at + field.size() + 2;
    return shown.substr(start, shown.find_first_of(" \n", start) - start);
}

// Inside an allocation a stop ends the fleet's step and nothing else: the
// allocation runs on, and a later srun in it runs.
TEST_F(FleetSlurm, InsideAnAllocationAStopEndsOnlyTheStep)
{
    TempDir dir;
    const auto r = shell("cd " + dir.path() + " && salloc --nodes=2 --quiet sh -c '" +
                         SPEEDGAUGE_FLEET_PROGRAM +
                         " run -- --opening 623567422 --runs 10 & sleep 2; kill -TERM $!; "
                         "wait $!; echo fleet=$?; srun --nodes=2 true && echo srun=ok'");
    EXPECT_NE(r.out.find("fleet=143\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("srun=ok\n"), std::string::npos) << "the allocation was lost\n" << r.out;
    EXPECT_NE(r.out.find(" is cancelled, the allocation kept; "), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("revoked"), std::string::npos) << r.out;
    EXPECT_EQ(emptyqueue(), "");
}

// A requeue of a batch job that runs the fleet (what a preemption does) is
// left to Slurm: the fleet ends its step, and the job is queued again, not
// cancelled.
TEST_F(FleetSlurm, ARequeueOfTheBatchJobRequeuesIt)
{
    TempDir dir;
    const std::string script = dir.write(
        "job.sh", std::string("#!/bin/sh\n") + SPEEDGAUGE_FLEET_PROGRAM +
                      " run --output raw-$SLURM_RESTART_COUNT.jsonl -- --opening 623567422 "
                      "--runs 10\necho fleet=$?\n");
    const auto submitted = shell("cd " + dir.path() + " && sbatch --parsable --nodes=2 --output=" +
                                 dir.file("job.out") + " --open-mode=append " + script);
    ASSERT_EQ(submitted.status, 0) << submitted.out;
    const std::string job = submitted.out.substr(0, submitted.out.find_first_of(";\n"));
    ASSERT_EQ(reportsstarted(conf_, 2), 2u) << "the reports did not start";
    ASSERT_EQ(shell("scontrol requeue " + job).status, 0);
    // Slurm holds a requeued job back a while before it starts it again; the
    // fleet's word of its step comes to the job's output meanwhile.
    std::string state;
    std::string out;
    const auto queued = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < queued) {
        state = jobfield(job, "JobState");
        out = readfile(dir.file("job.out"));
        if (jobfield(job, "Restarts") == "1" && (state == "PENDING" || state == "RUNNING") &&
            out.find(" is cancelled, the allocation kept; ") != std::string::npos)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    EXPECT_TRUE(state == "PENDING" || state == "RUNNING") << state << "\n" << out;
    EXPECT_EQ(jobfield(job, "Restarts"), "1") << out;
    EXPECT_NE(out.find(" is cancelled, the allocation kept; "), std::string::npos) << out;
    shell("scancel " + job);
    EXPECT_EQ(emptyqueue(), "");
}

// Inside an allocation whose nodes another step holds, --wait bounds the
// wait for the fleet's step by the fleet's own clock.
TEST_F(FleetSlurm, InsideABusyAllocationTheWaitIsBounded)
{
    TempDir dir;
    const auto r =
        shell("cd " + dir.path() +
              " && salloc --nodes=2 --quiet sh -c 'srun --nodes=2 --exclusive sleep 60 "
              "& holder=$!; sleep 1; start=$(date +%s); " +
              SPEEDGAUGE_FLEET_PROGRAM +
              " run --wait 0.05 -- --opening 44444455; echo fleet=$? took=$(($(date "
              "+%s) - start)); kill $holder; wait; srun --nodes=2 true && echo srun=ok'");
    EXPECT_NE(r.out.find("fleet=1 "), std::string::npos) << r.out;
    const auto took = r.out.find("took=");
    ASSERT_NE(took, std::string::npos) << r.out;
    EXPECT_LT(std::atoi(r.out.c_str() + took + 5), 15) << r.out;
    EXPECT_NE(r.out.find("gave up after waiting 0.05 min for a step of job "), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("srun=ok\n"), std::string::npos) << r.out;
    EXPECT_EQ(emptyqueue(), "");
}

// Controller stops the test cluster's controller and starts it again with
// its state, as a restart of a real one does; the nodes whose steps could
// not tell it their end meanwhile are put back in service after.
class Controller {
  public:
    Controller() = default;
    Controller(const Controller &) = delete;
    Controller &operator=(const Controller &) = delete;
    ~Controller()
    {
        start();
        // A step that could not tell the controller its end drains its node
        // ("Kill task failed"): an administrator's DOWN and RESUME clear it.
        shell("scontrol update NodeName=n[1-3] State=DOWN Reason=restart; scontrol update "
              "NodeName=n[1-3] State=RESUME");
        for (int i = 0; i < 100; i++) {
            if (shell("sinfo --noheader --responding --states=idle --format=%D").out == "3\n")
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        ADD_FAILURE() << "the nodes did not come back";
    }
    void stop() { stopped_ = shell(command("controller-stop")).status == 0; }
    void start()
    {
        if (stopped_)
            shell(command("controller-start"));
        stopped_ = false;
    }

  private:
    // command is test-cluster's, on the cluster of SLURM_CONF's folder.
    static std::string command(const char *action)
    {
        const char *conf = std::getenv("SLURM_CONF");
        const std::string folder =
            std::filesystem::path(conf != nullptr ? conf : "").parent_path().string();
        return std::string(SPEEDGAUGE_TEST_CLUSTER_SCRIPT) + " " + action + " " + folder;
    }

    bool stopped_ = false;
};

// The controller stopped during a run: srun ends without telling it, and
// its job would hold the nodes until its time limit. Back within the
// fleet's last look, the job is cancelled. (A controller still away at the
// end of the look is named, with the job: tests/fleet/slurm.)
TEST_F(FleetSlurmAside, AControllerThatStopsDuringARunLeavesNoJobRunning)
{
    TempDir dir;
    Controller controller;
    testing::Child child({{"run", "--nodes", "3", "--output", dir.file("raw.jsonl"), "--json", "--",
                           "--opening", "623567422", "--runs", "10"},
                          "",
                          {},
                          {},
                          dir.path()});
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    controller.stop();
    std::this_thread::sleep_for(std::chrono::seconds(8));
    controller.start();
    const auto r = child.finish();
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string raw = readfile(dir.file("raw.jsonl"));
    const auto job = nlohmann::json::parse(raw.substr(0, raw.find('\n')))["scheduler"]["job_id"];
    const std::string state = jobfield(job.dump(), "JobState");
    EXPECT_TRUE(state != "RUNNING" && state != "PENDING")
        << "job " << job << " is " << state << "\n"
        << r.err;
    // The job has ended, but its step daemons, which could not tell the
    // controller so while it was away, retry for a minute or more: they are
    // ended here, so that the tests after this one find none of them.
    const std::string step = "slurmstepd: [" + job.dump() + ".";
    for (const pid_t pid : ours(conf_, {"slurmstepd"}))
        if (readfile("/proc/" + std::to_string(pid) + "/cmdline").rfind(step, 0) == 0)
            kill(pid, SIGKILL);
}

// A task that floods, and a line without an end: the fleet holds a bounded
// amount for each node, counts nodes, and its raw file reads back the same.
TEST_F(FleetSlurm, WhatATaskPrintsCostsABoundedAmount)
{
    struct Case {
        const char *mode;
        std::vector<std::string> failed;  // the start of each failure, in order
        std::size_t rawlines;
    };
    const Case cases[] = {
        {"flood",
         {"n1: not a report: not JSON; it began: debug: looping",
          "n1: not a report: not JSON; it began: debug: looping",
          "n1: not a report: not JSON; it began: debug: looping",
          // srun may cut a line where its buffer ends: a line or two more.
          "n1: 666666", "n2: not a report: not JSON; it began: debug: looping",
          "n2: not a report: not JSON; it began: debug: looping",
          "n2: not a report: not JSON; it began: debug: looping", "n2: 666666"},
         8},
        {"endless",
         {"n1: not a report: not JSON; it began: xxxx",
          "n2: not a report: not JSON; it began: xxxx"},
         2},
    };
    for (const auto &c : cases) {
        TempDir dir;
        const std::string raw = dir.file("raw.jsonl");
        const auto r = runfleet({{"run", "--nodes", "2", "--report", wrapper(dir), "--output", raw,
                                  "--json", "--", "--opening", SHORT_OPENING},
                                 "",
                                 {{"MODE", c.mode}},
                                 {},
                                 dir.path()});
        EXPECT_EQ(r.status, 1) << c.mode << r.err;
        // The program's own code and libraries take about 10 MB; under
        // AddressSanitizer, which keeps freed memory in quarantine and maps
        // its shadow, the resident size says nothing of the program's.
#if !defined(__SANITIZE_ADDRESS__)
        EXPECT_LT(r.maxrsskb, 64 * 1024) << c.mode;
#endif
        const auto summary = nlohmann::json::parse(r.out);
        EXPECT_EQ(summary["reported"], 0) << c.mode;
        EXPECT_EQ(summary["failed_count"], 2) << c.mode;
        std::string failed = failedlist(summary);
        std::vector<std::string> listed = lines(failed);
        // Which node's lines come first is srun's doing.
        std::sort(listed.begin(), listed.end());
        std::vector<std::string> expected = c.failed;
        std::sort(expected.begin(), expected.end());
        ASSERT_EQ(listed.size(), expected.size()) << c.mode << "\n" << failed;
        for (std::size_t i = 0; i < listed.size(); i++)
            EXPECT_EQ(listed[i].substr(0, expected[i].size()), expected[i]) << c.mode;
        EXPECT_EQ(lines(readfile(raw)).size(), c.rawlines) << c.mode;
        EXPECT_LT(std::filesystem::file_size(raw), 256u << 10) << c.mode;

        const auto again = runfleet({{"summarize", "--json", raw}, "", {}, {}, dir.path()});
        EXPECT_EQ(again.status, 1) << c.mode;
        const auto back = nlohmann::json::parse(again.out);
        EXPECT_EQ(failedlist(back), failed) << c.mode;
        EXPECT_EQ(back["failed_count"], 2) << c.mode;
        EXPECT_EQ(emptyqueue(), "") << c.mode;
    }
}

// ---- limits in a job script ----

// (It measures CPU time against a limit, so it runs alone: FleetSlurmAlone,
// tests/fleet/CMakeLists.txt.)
class FleetSlurmAlone : public FleetSlurm {};

// A batch job on each node takes its own limit inside its job script, from a
// calibration of the cluster, and runs a CPU-bound stand-in under it: under
// ulimit -S -t the stand-in ends by SIGXCPU, under ulimit -t by SIGKILL,
// each within a second of the node's limit. The simulated nodes are one
// machine, so the calibration's figures are made those of three: 1000, 1500
// and 2000 ms, and 2 s on n1 makes the limits 2, 3 and 4 s.
TEST_F(FleetSlurmAlone, EachNodesJobTakesItsOwnLimitAndEndsThere)
{
    TempDir dir;
    const std::string raw = dir.file("raw.jsonl");
    const auto r = calibrate(dir, raw, "1");
    ASSERT_EQ(r.status, 0) << r.err << r.out;
    const std::map<std::string, std::int64_t> figures = {{"n1", 1000}, {"n2", 1500}, {"n3", 2000}};
    std::string calibration;
    for (const auto &line : lines(readfile(raw))) {
        auto report = nlohmann::json::parse(line);
        const std::int64_t ms = figures.at(report["scheduler"]["node"].get<std::string>());
        report["median_ms"] = ms;
        report["min_ms"] = ms;
        report["max_ms"] = ms;
        report["median_ci95_ms"] = {ms - 10, ms + 10};
        report["machine"]["cpu_model"] = "CPU of " + report["scheduler"]["node"].get<std::string>();
        calibration += report.dump() + "\n";
    }
    const std::string cal = dir.write("cal.jsonl", calibration);
    const std::string script = dir.write(
        "job.sh",
        std::string("#!/bin/bash\n"
                    "limit=$(") +
            SPEEDGAUGE_FLEET_PROGRAM +
            " limits --this-node --limit 2 --reference n1 \"$1\") || exit 3\n"
            "out=$2.$SLURMD_NODENAME\n"
            "echo \"$limit\" > \"$out.limit\"\n"
            "TIMEFORMAT='cpu %3U %3S'\n"
            "(ulimit -S -t \"$limit\"; { time bash -c 'while :; do :; done'; } 2> \"$out.soft\";"
            " echo \"status $?\" >> \"$out.soft\")\n"
            "ulimit -t \"$limit\"\n"
            "{ time bash -c 'while :; do :; done'; } 2> \"$out.hard\"\n"
            "echo \"status $?\" >> \"$out.hard\"\n");
    chmod(script.c_str(), 0755);
    // One job a node, at once, each given the calibration and where its results go.
    const std::string arguments = " " + script + " " + cal + " " + dir.file("r") + " & ";
    std::string jobs;
    for (const auto &[node, ms] : figures) {
        jobs += "sbatch --wait --quiet --time=2 --nodelist=" + node;
        jobs += " --output=" + dir.file(node + ".out");
        jobs += arguments;
    }
    const auto ran = shell("cd " + dir.path() + " && timeout 150 sh -c '" + jobs + "wait'");
    ASSERT_EQ(ran.status, 0) << ran.out;
    // The CPU time at which a stand-in ended, and how: "cpu USER SYS" and "status N".
    const auto ended = [](const std::string &text) {
        double cpu = -1;
        int status = -1;
        for (const auto &line : lines(text)) {
            double user = 0;
            double sys = 0;
            if (std::sscanf(line.c_str(), "cpu %lf %lf", &user, &sys) == 2)
                cpu = user + sys;
            std::sscanf(line.c_str(), "status %d", &status);
        }
        return std::make_pair(cpu, status);
    };
    const std::map<std::string, int> limits = {{"n1", 2}, {"n2", 3}, {"n3", 4}};
    for (const auto &[node, limit] : limits) {
        const std::string out = dir.file("r." + node);
        EXPECT_EQ(readfile(out + ".limit"), std::to_string(limit) + "\n")
            << node << "\n"
            << readfile(dir.file(node + ".out"));
        const std::pair<const char *, int> kinds[] = {{".soft", 128 + SIGXCPU},
                                                      {".hard", 128 + SIGKILL}};
        for (const auto &[kind, status] : kinds) {
            const std::string text = readfile(out + kind);
            const auto [cpu, how] = ended(text);
            EXPECT_EQ(how, status) << node << kind << "\n" << text;
            EXPECT_GE(cpu, limit - 0.05) << node << kind << "\n" << text;
            EXPECT_LE(cpu, limit + 1.0) << node << kind << "\n" << text;
            std::printf("%s: limit %d s, the stand-in under %s ended at %.3f s of CPU time, "
                        "status %d\n",
                        node.c_str(), limit, kind[1] == 's' ? "ulimit -S -t" : "ulimit -t", cpu,
                        how);
        }
    }
}

}  // namespace
}  // namespace speedgauge
