// The built program end to end: usage errors, the values and settled states
// it reports, its JSON read back, repeated runs, progress and write errors.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/utctime.hpp"
#include "runreport.hpp"

namespace speedgauge {
namespace {

using testing::affinity;
using testing::runreport;
using testing::Setup;

// Late openings that solve in a few milliseconds, with the value for the side
// to move worked out by a plain minimax over every continuation.
constexpr const char *LATE_LOSS = "5164271377117164763537126663222432";
// Like LATE_LOSS and LATE_DRAW it holds 34 of the 42 stones, so eight squares are left to search
// and the first player is to move.
constexpr const char *LATE_WIN = "2221326333257267716716646751531715";
constexpr const char *LATE_DRAW = "2376274352412321143175613421447753";
// With 30 stones it leaves twelve squares open, four more than the other late openings. The JSON
// test counts on these 30 stones and on a search that stores something.
constexpr const char *LATE_DRAW_30 = "117636223453273741776455261164";
// Full boards: one without four in a row, one whose last stone makes four.
constexpr const char *FULL_DRAW = "656173566152215676422337377473141445425321";
// The board is full and the last stone makes four, so both endings apply. The expected loss by
// last_move_four shows that a four counts before a full board.
constexpr const char *FULL_LAST_FOUR = "242377576452737136724411632244356663551115";

// Callers pass --json themselves. The checks on status and standard error do not stop the
// function, so a report that fails without output still reaches parse, which throws on empty text
// and fails the test that way.
nlohmann::json runjson(const std::vector<std::string> &args)
{
    const auto r = runreport(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    return nlohmann::json::parse(r.out);
}

TEST(ReportProgram, BadInputIsAUsageError)
{
    // What the command line itself gets wrong; the faults of a value are
    // spelled out where the checks live, so here only the option is named.
    struct Case {
        // The arguments go to the program as they stand, one element an argument, with no shell
        // between.
        std::vector<std::string> args;
        // What must follow "speedgauge-report: " at the start of standard error. It is compared as
        // a prefix, so "--runs: " accepts whatever explanation comes after the option's name.
        std::string message;
    };
    // One stone more than the 42 squares hold.
    const std::string fortythree = std::string(FULL_DRAW) + "1";
    // The CPUs named are ones this process may use, whichever they are, so
    // that the message is the one of the fault shown, not of a refused CPU.
    const std::vector<int> allowed = affinity(0);
    // An empty list has to end the test here, because front() and back() of an empty vector are
    // undefined.
    ASSERT_FALSE(allowed.empty());
    const std::string first = std::to_string(allowed.front());
    // On a machine with one allowed CPU this equals first, so it is used only once two CPUs are
    // known to exist.
    const std::string second = std::to_string(allowed.back());
    // The openings break one rule each: 1238 names a column 8 on a board of seven, 1111111 puts a
    // seventh stone in a column of six, and 12121212 goes on after the seventh stone has made four
    // in column 1.
    std::vector<Case> cases = {
        {{"--frobnicate"}, "The following argument was not expected: --frobnicate"},
        {{"stray"}, "The following argument was not expected: stray"},
        {{"--runs"}, "--runs: 1 required N missing"},
        {{"--opening"}, "--opening: 1 required MOVES missing"},
        {{"--cpu"}, "--cpu: 1 required LIST missing"},
        {{"--copies"}, "--copies: 1 required N missing"},
        {{"--runs", "3", "4"}, "The following argument was not expected: 4"},
        {{"--runs", "2", "--runs", "3"}, "--runs: At Most 1 required but received 2"},
        {{"--json=yes"}, "--json takes no value"},
        {{"--runs", "0"}, "--runs: "},
        {{"--runs", "0x10"}, "--runs: "},
        {{"--opening", "1238"}, "--opening: "},
        {{"--opening", "1111111"}, "--opening: "},
        {{"--opening", fortythree}, "--opening: "},
        {{"--opening", "12121212"}, "--opening: "},
        {{"--cpu", "1-"}, "--cpu: "},
        {{"--cpu", "1023"}, "--cpu: CPU 1023 is not one this process may use; it may use "},
        {{"--copies", "0"}, "--copies: '0' is not "},
        {{"--copies", "1025"}, "--copies: '1025' is not "},
        {{"--copies", "1", "--cpu", first + "," + first},
         "--cpu: CPU " + first + " is named twice"},
        {{"--copies", "1", "--cpu", "3-1"}, "--cpu: '3-1' is not a CPU list"},
    };
    if (allowed.size() > 1) {
        // This needs two different CPUs. With one, the list would name the same CPU twice, which
        // is another fault with another message.
        cases.push_back({{"--cpu", first + "," + second}, "--cpu: 2 CPUs named for 1 copy"});
        cases.push_back({{"--copies", "2", "--cpu", first}, "--cpu: 1 CPU named for 2 copies"});
    }
    for (const auto &c : cases) {
        std::string shown;
        for (const auto &a : c.args)
            shown += " [" + a + "]";
        const auto r = runreport(c.args);
        EXPECT_EQ(r.status, 2) << shown;
        EXPECT_EQ(r.out, "") << shown;
        // rfind with position 0 tries the match at the start only, so the comparison with 0 means
        // "begins with".
        EXPECT_EQ(r.err.rfind("speedgauge-report: " + c.message, 0), 0U) << shown << "\n" << r.err;
        const std::string hint = "\nRun 'speedgauge-report --help' for the usage.\n";
        // The size is compared first because the subtraction would wrap around for a text shorter
        // than the hint, and compare throws on a position past the end. Asking for more than the
        // hint's length also demands that something stands before it.
        EXPECT_TRUE(r.err.size() > hint.size() &&
                    r.err.compare(r.err.size() - hint.size(), hint.size(), hint) == 0)
            << shown << "\n"
            << r.err;
    }
}

TEST(ReportProgram, UsageMessagesShowOutsideTextVisibly)
{
    struct Case {
        std::vector<std::string> args;
        const char *message;
    };
    // The literal "\x9b" "2J" is in two parts because a hex escape takes every hex digit that
    // follows: joined, it would read as \x9b2 and not as the byte 9b before "2J". In "\x1b[2J" the
    // bracket ends the escape, so no split is needed.
    const Case cases[] = {
        {{"--runs", "\x1b[2J"}, "--runs: '\\x1b[2J' is not a whole number from 1 to 100"},
        {{"--copies", "\x9b"
                      "2J"},
         "--copies: '\\x9b2J' is not a whole number from 1 to "},
        {{"--cpu", "1\n2"}, "--cpu: '1\\x0a2' is not a CPU list"},
        {{"\x1b]0;x\x07"}, "The following argument was not expected: \\x1b]0;x\\x07\n"},
    };
    for (const auto &c : cases) {
        const auto r = runreport(c.args);
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_EQ(r.err.rfind(std::string("speedgauge-report: ") + c.message, 0), 0U) << r.err;
        // The prefix check covers only the start of the message. This one covers all of standard
        // error, so the hint or a second mention of the argument cannot carry the raw escape byte
        // either.
        EXPECT_EQ(r.err.find('\x1b'), std::string::npos) << r.err;
    }
}

TEST(ReportProgram, ALongCpuListIsCheckedAsItIsRead)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer reserves more address space than the limit leaves";
#endif
    // 18000 times every CPU: expanded whole, 74 million CPUs, more than the
    // memory the program is given; checked as it is read, a usage error.
    std::string list = "0-1023";
    // The loop starts at 1 because the list already holds one range. The text comes to 6 + 17999 *
    // 7 = 125999 characters, a little below the 131072 bytes Linux takes for a single argument
    // with 4 KiB pages, so there is hardly room for more ranges.
    for (int i = 1; i < 18000; i++)
        list += ",0-1023";
    const auto r = runreport({"--copies", "2", "--cpu", list}, Setup::memorylimited);
    EXPECT_EQ(r.status, 2) << r.err;
    // The message is left open after "CPU " because the fault met first depends on the machine: a
    // CPU this process may not use, or, where all of 0-1023 are allowed, one named twice.
    EXPECT_EQ(r.err.rfind("speedgauge-report: --cpu: CPU ", 0), 0U) << r.err;
}

// --check checks the options as on a machine with as many CPUs as they
// name, and exits without solving: 0 for right ones, 2 for wrong ones.
TEST(ReportProgram, CheckChecksTheOptionsAndSolvesNothing)
{
    struct Case {
        std::vector<std::string> args;
        int status;
        const char *message;
    };
    // The second case names 4096 CPUs for 4096 copies and is accepted, although a plain run
    // refuses 1025 copies: under --check the real machine does not set the bound.
    const Case cases[] = {
        {{"--check", "--runs", "3"}, 0, ""},
        {{"--check", "--json", "--copies", "4096", "--cpu", "0-4095"}, 0, ""},
        {{"--check", "--runs", "0"}, 2, "--runs: '0' is not a whole number from 1 to 100"},
        {{"--check", "--opening", "8"}, 2, "--opening"},
        {{"--check", "--copies", "2", "--cpu", "0"}, 2, "--cpu: 1 CPU named for 2 copies"},
        {{"--check", "--frob"}, 2, "--frob"},
    };
    for (const auto &c : cases) {
        const auto r = runreport(c.args);
        EXPECT_EQ(r.status, c.status) << c.args.back() << r.err;
        EXPECT_EQ(r.out, "") << c.args.back();
        // An empty message is found at position 0 in any text, so this line says nothing about the
        // accepted cases. The check below demands their silence.
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        if (c.status == 0) {
            EXPECT_EQ(r.err, "") << c.args.back();
        }
    }
}

TEST(ReportProgram, VersionIsTheProjects)
{
    // The version, then the build id of this binary, which the test
    // report.buildid checks against readelf.
    const auto r = runreport({"--version"});
    EXPECT_EQ(r.status, 0);
    // The pieces join at compile time, so SPEEDGAUGE_VERSION has to be a string literal.
    const std::string first = "speedgauge-report " SPEEDGAUGE_VERSION "\nbuild id ";
    // A failed comparison must end the test, since substr below throws when the output is shorter
    // than this prefix.
    ASSERT_EQ(r.out.compare(0, first.size(), first), 0) << r.out;
    const std::string id = r.out.substr(first.size());
    // The id is 40 lowercase hex digits and a newline, 41 characters. That the first character
    // outside the digits stands at index 40 means that all those before it are hex.
    EXPECT_TRUE(id.size() == 41 && id.back() == '\n' &&
                id.find_first_not_of("0123456789abcdef") == 40)
        << r.out;
    EXPECT_EQ(r.err, "");
}

TEST(ReportProgram, HelpShowsTheUsage)
{
    for (const char *flag : {"--help", "-h"}) {
        const auto r = runreport({flag});
        EXPECT_EQ(r.status, 0) << flag;
        EXPECT_EQ(r.err, "") << flag;
        for (const char *part : {"Usage: speedgauge-report", "--runs N", "--opening MOVES",
                                 "--copies N", "--cpu LIST", "--json", "--version"})
            EXPECT_NE(r.out.find(part), std::string::npos) << flag << " lacks " << part;
    }
}

TEST(ReportProgram, ValuesAndHowTheyWereSettled)
{
    struct Case {
        const char *opening;
        const char *value;
        const char *settled;
    };
    // The cases take each way a position is settled: four already made, a win with the next stone,
    // a full board, and a search. The value is that of the side to move, so a four just made by
    // the opponent is a loss.
    const Case cases[] = {
        {"1212121", "loss", "last_move_four"},  // four stacked in column 1
        {"121212", "win", "next_stone_wins"},   // the fourth stone of column 1
        {FULL_DRAW, "draw", "board_full"},     {FULL_LAST_FOUR, "loss", "last_move_four"},
        {LATE_LOSS, "loss", "searched"},       {LATE_WIN, "win", "searched"},
        {LATE_DRAW, "draw", "searched"},       {LATE_DRAW_30, "draw", "searched"},
    };
    for (const auto &c : cases) {
        const auto j = runjson({"--opening", c.opening, "--json"});
        EXPECT_EQ(j["opening"], c.opening);
        EXPECT_EQ(j["stones"], std::strlen(c.opening)) << c.opening;
        EXPECT_EQ(j["value"], c.value) << c.opening;
        EXPECT_EQ(j["settled"], c.settled) << c.opening;
        EXPECT_EQ(j["standard_work"], nullptr) << c.opening;
        // A position settled without a search stores nothing in the table, and its only run shows
        // as 1 ms: 0 ms of user time plus the 1 that is added to every run.
        if (j["settled"] != "searched") {
            EXPECT_EQ(j["stores"], 0) << c.opening;
            EXPECT_EQ(j["runs_ms"], nlohmann::json::array({1})) << c.opening;
        }
    }
}

std::vector<std::string> keysof(const nlohmann::ordered_json &j)
{
    // The keys come in the order the program wrote them only because the argument is an
    // ordered_json. A plain nlohmann::json sorts its keys, and the comparisons below would then
    // fail or miss a changed order.
    std::vector<std::string> keys;
    for (const auto &item : j.items())
        keys.push_back(item.key());
    return keys;
}

TEST(ReportProgram, JsonHasTheDocumentedKeys)
{
    // An even number of runs tells the lower middle from the upper one, and six is also the
    // smallest number for which the range of the runs covers the median with 95 % confidence.
    const auto r = runreport({"--json", "--runs", "6", "--opening", LATE_DRAW_30});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto j = nlohmann::ordered_json::parse(r.out);
    using Keys = std::vector<std::string>;
    // Names and order must both match. A key that is added, dropped or moved in the program's JSON
    // has to be changed here as well.
    EXPECT_EQ(keysof(j), (Keys{"format_version", "opening",   "stones",        "value",
                               "settled",        "stores",    "standard_work", "runs_ms",
                               "median_ms",      "min_ms",    "max_ms",        "allowance_seconds",
                               "median_ci95_ms", "runs",      "conditions",    "machine",
                               "build",          "scheduler", "warnings",      "measured_at"}));
    EXPECT_EQ(j["format_version"], 4);
    // When the runs ended: within the minute the test ran it in.
    const auto measured = readisoutc(j["measured_at"].get<std::string>());
    // The optional is dereferenced on the next line, so a time that cannot be read has to stop the
    // test here.
    ASSERT_TRUE(measured.has_value()) << j["measured_at"];
    EXPECT_LE(std::abs(*measured - static_cast<std::int64_t>(std::time(nullptr))), 60);
    EXPECT_EQ(keysof(j["conditions"]), (Keys{"load_1min", "runnable_others", "cpu"}));
    EXPECT_EQ(keysof(j["machine"]),
              (Keys{"hostname", "kernel", "cpu_model", "logical_cpus", "allowed_cpus",
                    "memory_bytes", "hypervisor", "governor", "boost", "machine_id"}));
    EXPECT_EQ(keysof(j["build"]), (Keys{"version", "compiler", "bits", "static", "build_id"}));
    EXPECT_TRUE(j["warnings"].is_array());

    EXPECT_TRUE(j["opening"].is_string());
    EXPECT_EQ(j["stones"], 30);
    EXPECT_TRUE(j["stores"].is_number_unsigned());
    EXPECT_GT(j["stores"].get<std::uint64_t>(), 0U);
    ASSERT_TRUE(j["runs_ms"].is_array());
    ASSERT_EQ(j["runs_ms"].size(), 6U);
    ASSERT_EQ(j["runs"].size(), 6U);
    std::vector<std::int64_t> runs;
    for (std::size_t i = 0; i < 6; i++) {
        const auto &run = j["runs"][i];
        EXPECT_EQ(keysof(run), (Keys{"user_ms", "system_ms", "wall_ms", "stores",
                                     "involuntary_switches", "major_faults", "steal_ms"}));
        for (const auto &item : run.items())
            EXPECT_TRUE(item.value().is_number_integer() ||
                        (item.key() == "steal_ms" && item.value().is_null()))
                << item.key();
        // The same opening is solved anew in each run, so the number of stores must not change
        // from run to run, whatever the times do.
        EXPECT_EQ(run["stores"], j["stores"]);
        // runs_ms is the run's user milliseconds plus 1, as speedgauge counts.
        EXPECT_EQ(j["runs_ms"][i], run["user_ms"].get<std::int64_t>() + 1);
        runs.push_back(j["runs_ms"][i].get<std::int64_t>());
    }
    // Sorting comes after the loop has compared runs_ms with the runs one by one. The statistics
    // below need order of size, not order of time.
    std::sort(runs.begin(), runs.end());
    EXPECT_EQ(j["min_ms"], runs.front());
    // Index (6 - 1) / 2 = 2, the third smallest.
    EXPECT_EQ(j["median_ms"], runs[2]);  // the lower middle of six
    EXPECT_EQ(j["max_ms"], runs.back());
    // For six runs the interval is the whole range: the median lies outside it only if all six
    // fall on one side, with a chance of 2 / 2^6, which leaves 96.9 %. Five runs would leave 93.75
    // %, too little.
    EXPECT_EQ(j["median_ci95_ms"], nlohmann::ordered_json::array({runs.front(), runs.back()}));
    ASSERT_TRUE(j["allowance_seconds"].is_number_integer());
    EXPECT_GE(j["allowance_seconds"].get<int>(), 1);
}

// command is the first line a system tool prints, without its newline.
std::string command(const char *line)
{
    // popen hands the line to a shell, which is why callers may use pipes and quotes. When the
    // tool cannot run or prints nothing, the result is an empty string.
    std::FILE *p = popen(line, "r");
    if (p == nullptr)
        return "";
    // At most 511 characters of the line are kept.
    char buffer[512] = "";
    const bool got = std::fgets(buffer, sizeof buffer, p) != nullptr;
    // Closing also waits for the tool, so no child is left behind even when nothing was read.
    pclose(p);
    std::string text = got ? buffer : "";
    if (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text;
}

TEST(ReportProgram, TheMachineIsWhatTheSystemToolsSay)
{
    const auto j = runjson({"--json", "--opening", "1212121"});
    const auto &m = j["machine"];
    EXPECT_EQ(m["hostname"], command("hostname"));
    EXPECT_EQ(m["kernel"], command("uname -s") + " " + command("uname -r"));
    // Plain nproc follows the affinity mask the tool inherits from this test, the same mask the
    // report inherits. With --all it counts the installed CPUs, hence the separate comparison for
    // logical_cpus.
    EXPECT_EQ(m["allowed_cpus"], std::stoi(command("nproc")));
    EXPECT_EQ(m["logical_cpus"], std::stoi(command("nproc --all")));
    // Some machines, many ARM ones among them, have no such line; then the report must say null.
    // Otherwise the text begins two characters after the colon's position, past the colon and one
    // space.
    const std::string model = command("grep -m1 '^model name' /proc/cpuinfo");
    if (model.empty())
        EXPECT_EQ(m["cpu_model"], nullptr);
    else
        EXPECT_EQ(m["cpu_model"], model.substr(model.find(':') + 2));
    EXPECT_EQ(j["build"]["version"], SPEEDGAUGE_VERSION);
    EXPECT_EQ(j["build"]["bits"], static_cast<int>(SPEEDGAUGE_BITS));
    EXPECT_EQ(j["build"]["static"], SPEEDGAUGE_STATIC_LINK);
    // Read from the program's notes in memory, it is what readelf reads from its file.
    const std::string id =
        command("readelf -n '" SPEEDGAUGE_REPORT_PROGRAM "' | sed -n 's/^ *Build ID: *//p'");
    ASSERT_FALSE(id.empty());
    EXPECT_EQ(j["build"]["build_id"], id);
    EXPECT_EQ(j["conditions"]["cpu"], nullptr);
}

TEST(ReportProgram, SchedulerFromSlurmVariables)
{
    // The variables are set in the test process and reach the report by inheritance. Each is unset
    // again before the test ends, so that later reports do not seem to run under a scheduler.
    setenv("SLURM_JOB_ID", "4711", 1);
    setenv("SLURMD_NODENAME", "n07", 1);
    setenv("SLURM_PROCID", "3", 1);
    const auto task = runjson({"--json", "--opening", "1212121"});
    unsetenv("SLURM_JOB_ID");
    // Node and task are still set here. Without the job id they do not make a Slurm task, and the
    // scheduler is null.
    const auto none = runjson({"--json", "--opening", "1212121"});
    unsetenv("SLURMD_NODENAME");
    unsetenv("SLURM_PROCID");
    EXPECT_EQ(task["scheduler"],
              nlohmann::json::parse(R"({"job_id": 4711, "node": "n07", "task": 3})"));
    EXPECT_EQ(none["scheduler"], nullptr);

    // A fleet's task outside a scheduler names its node as the fleet asked
    // for it; Slurm's variables win where both are set.
    setenv("SPEEDGAUGE_FLEET_NODE", "ssh3", 1);
    setenv("SPEEDGAUGE_FLEET_TASK", "2", 1);
    const auto fleet = runjson({"--json", "--opening", "1212121"});
    const auto text = runreport({"--opening", "1212121"});
    setenv("SLURM_JOB_ID", "4711", 1);
    const auto both = runjson({"--json", "--opening", "1212121"});
    unsetenv("SLURM_JOB_ID");
    unsetenv("SPEEDGAUGE_FLEET_NODE");
    unsetenv("SPEEDGAUGE_FLEET_TASK");
    EXPECT_EQ(fleet["scheduler"],
              nlohmann::json::parse(R"({"job_id": null, "node": "ssh3", "task": 2})"));
    EXPECT_NE(text.out.find("\nscheduler: speedgauge-fleet's task outside a scheduler, node ssh3, "
                            "task 2\n"),
              std::string::npos)
        << text.out;
    // Only the job id is compared: Slurm's node and task variables were unset above, so this case
    // does not give them.
    EXPECT_EQ(both["scheduler"]["job_id"], 4711);
}

TEST(ReportProgram, TextFromTheSystemIsShownAndKeptInJson)
{
    // A node name with an escape sequence, a newline and a byte that is no
    // UTF-8: the text shows it on its one line, the JSON keeps it, with the
    // byte as U+FFFD, and loses nothing.
    setenv("SLURM_JOB_ID", "1", 1);
    // The embedded newline is followed by "build: fake" so that, written raw, it would look like a
    // line of the report's own.
    setenv("SLURMD_NODENAME", "n\x1b[31mred\nbuild: fake\xff", 1);
    const auto text = runreport({"--opening", "1212121"});
    const auto json = runreport({"--json", "--opening", "1212121"});
    unsetenv("SLURM_JOB_ID");
    unsetenv("SLURMD_NODENAME");
    EXPECT_EQ(text.status, 0) << text.err;
    EXPECT_NE(text.out.find("\nscheduler: Slurm job 1, node n\\x1b[31mred\\x0abuild: "
                            "fake\\xff, task unknown\n"),
              std::string::npos)
        << text.out;
    // The escaped form was found above; this makes sure that the raw newline does not also appear
    // elsewhere in the output.
    EXPECT_EQ(text.out.find("\nbuild: fake"), std::string::npos) << text.out;
    ASSERT_EQ(json.status, 0) << json.err;
    // The bytes ef bf bd are U+FFFD in UTF-8 and stand in place of the single byte ff. The escape
    // and the newline come back unchanged, since JSON can carry them.
    EXPECT_EQ(nlohmann::json::parse(json.out)["scheduler"]["node"],
              "n\x1b[31mred\nbuild: fake\xef\xbf\xbd");
}

TEST(ReportProgram, AHostNameFromOutsideIsShownAndKeptInJson)
{
    // The host name is set in a UTS namespace of this test's own, which the
    // report inherits.
    if (unshare(CLONE_NEWUTS) != 0)
        GTEST_SKIP() << "cannot make a UTS namespace: " << std::strerror(errno);
    const std::string name = "h\x1b[31mred\nbuild: fake\xff";
    // The length is passed, so no terminating null is needed. The namespace lasts as long as the
    // test process, and the name stays with it for whatever runs there afterwards.
    ASSERT_EQ(sethostname(name.data(), name.size()), 0) << std::strerror(errno);
    const auto text = runreport({"--opening", "1212121"});
    const auto json = runreport({"--json", "--opening", "1212121"});
    EXPECT_EQ(text.status, 0) << text.err;
    EXPECT_EQ(text.out.rfind("machine: host h\\x1b[31mred\\x0abuild: fake\\xff, kernel ", 0), 0U)
        << text.out;
    ASSERT_EQ(json.status, 0) << json.err;
    EXPECT_EQ(nlohmann::json::parse(json.out)["machine"]["hostname"],
              "h\x1b[31mred\nbuild: fake\xef\xbf\xbd");
}

TEST(ReportProgram, CpuPinsTheRuns)
{
    const std::vector<int> allowed = affinity(0);
    ASSERT_FALSE(allowed.empty());
    // The last allowed CPU, so that on a machine with several the pin differs from simply taking
    // the first.
    const int cpu = allowed.back();
    // Ten runs of about 0.1 s each leave time to look at the child while
    // it solves.
    testing::Child child = testing::startreport(
        {"--json", "--runs", "10", "--opening", "44444455", "--cpu", std::to_string(cpu)});
    // At 0.3 s the report should be past its start and about a third through some 1 s of solving.
    usleep(300000);
    // The mask has to be read before finishreport, which waits for the child: afterwards the pid
    // names no process.
    const std::vector<int> seen = affinity(child.pid);
    const auto r = testing::finishreport(child);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(seen, std::vector<int>{cpu}) << "the affinity while the runs went";
    const auto j = nlohmann::json::parse(r.out);
    EXPECT_EQ(j["conditions"]["cpu"], cpu);
    EXPECT_EQ(j["machine"]["allowed_cpus"], allowed.size());  // before pinning

    // The bound keeps the number asked for at 1023 or below, so that the refusal concerns a CPU
    // that is not allowed and not a number that is out of range.
    if (allowed.size() < 1024 && allowed.back() < 1023) {
        const auto refused = runreport({"--cpu", std::to_string(allowed.back() + 1)});
        EXPECT_EQ(refused.status, 2);
        // sed reads its own status file, but it inherits this test's mask just as the report does,
        // so the kernel's list is the one the message must show.
        EXPECT_NE(
            refused.err.find("may use " +
                             command("sed -n 's/^Cpus_allowed_list:\\s*//p' /proc/self/status")),
            std::string::npos)
            << refused.err;
    }
}

TEST(ReportProgram, SeveralRunsDoTheSameWork)
{
    const auto r = runreport({"--runs", "3", "--opening", LATE_DRAW_30});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");  // no progress when standard error is no terminal

    std::istringstream lines(r.out);
    std::string line;
    std::vector<int> runs;
    // A set keeps equal counts once, so a size of 1 after the loop means that all runs stored the
    // same number.
    std::set<std::string> stores;
    // The -1 stays if the line is missing from the output, and the comparison with the smallest
    // run then fails. The same holds for the maximum.
    int min = -1;
    int median = -1;
    int max = -1;
    std::string last;
    while (std::getline(lines, line)) {
        int number = 0;
        int ms = 0;
        char count[32];
        // For "run 2: 5 ms, 1234 stores" the three conversions give 2, 5 and "1234". The width 31
        // leaves the last byte of count for the terminating null.
        if (std::sscanf(line.c_str(), "run %d: %d ms, %31s stores", &number, &ms, count) == 3) {
            EXPECT_EQ(number, static_cast<int>(runs.size()) + 1);
            runs.push_back(ms);
            stores.insert(count);
        }
        // A line that does not begin with the literal text leaves the variable as it was, so these
        // three can be tried on every line.
        std::sscanf(line.c_str(), "minimum: %d ms", &min);
        std::sscanf(line.c_str(), "median: %d ms", &median);
        std::sscanf(line.c_str(), "maximum: %d ms", &max);
        last = line;
    }
    EXPECT_EQ(runs.size(), 3U);
    EXPECT_EQ(stores.size(), 1U) << r.out;
    EXPECT_NE(r.out.find("table stores: " + *stores.begin() + "\n"), std::string::npos) << r.out;
    EXPECT_LE(min, median);
    EXPECT_LE(median, max);
    EXPECT_EQ(min, *std::min_element(runs.begin(), runs.end()));
    EXPECT_EQ(max, *std::max_element(runs.begin(), runs.end()));
    EXPECT_NE(r.out.find("\nspread: "), std::string::npos);
    EXPECT_EQ(last.rfind("You can run your solver for ", 0), 0U) << last;
}

TEST(ReportProgram, ProgressGoesToATerminalOnly)
{
    const auto shown = runreport({"--runs", "3", "--opening", LATE_DRAW}, Setup::stderrterminal);
    EXPECT_EQ(shown.status, 0);
    for (const char *step : {"run 1 of 3", "run 2 of 3", "run 3 of 3"})
        EXPECT_NE(shown.err.find(step), std::string::npos) << shown.err;
    EXPECT_EQ(shown.out.find(" of 3"), std::string::npos) << shown.out;

    // A single run shows no progress even on a terminal.
    const auto single = runreport({"--opening", LATE_DRAW}, Setup::stderrterminal);
    EXPECT_EQ(single.status, 0);
    EXPECT_EQ(single.err, "");
}

TEST(ReportProgram, WriteErrorFails)
{
    const std::string message =
        std::string("speedgauge-report: cannot write the result: ") + std::strerror(ENOSPC) + "\n";
    // Text for one run, text for several, JSON and the help are each tried, since every kind of
    // output has to notice that it could not be written.
    const std::vector<std::string> cases[] = {
        {"--opening", LATE_WIN},
        {"--opening", LATE_WIN, "--runs", "2"},
        {"--opening", LATE_WIN, "--json"},
        {"--help"},
    };
    for (const auto &args : cases) {
        const auto r = runreport(args, Setup::stdoutfull);
        EXPECT_EQ(r.status, 1) << args.back();
        EXPECT_EQ(r.err, message) << args.back();
    }
}

TEST(ReportProgram, AClosedPipeIsAWriteError)
{
    // By default a write to a closed pipe kills the process with SIGPIPE. Status 1 and a message
    // show that the program lives on to report the error.
    const auto r = runreport({"--opening", "1212121"}, Setup::stdoutclosedpipe);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "speedgauge-report: cannot write the result: Broken pipe\n");
}

TEST(ReportProgram, TableAllocationFailureFails)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer reserves more address space than the limit leaves";
#endif
    const auto r = runreport({"--opening", LATE_WIN}, Setup::memorylimited);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    // The whole of standard error is compared: without --copies there is no line about a copy that
    // exited. The byte count is written out, so a change of the table's size has to be made here
    // too.
    EXPECT_EQ(r.err,
              "speedgauge-report: cannot allocate 66448552 bytes for the transposition table\n");
}

}  // namespace
}  // namespace speedgauge
