// The built program without a cluster: usage errors, summarize over files and
// standard input with each form and status, and run where srun cannot be had.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "reportlines.hpp"
#include "runfleet.hpp"

namespace speedgauge {
namespace {

using testing::Launch;
using testing::runfleet;
using testing::TempDir;

const std::string GOOD = testing::reportlines({{"n1", "M", 40000}, {"n2", "M", 41000}});

TEST(FleetProgram, UsageErrors)
{
    struct Case {
        std::vector<std::string> args;
        const char *message;
    };
    const Case cases[] = {
        {{}, "A subcommand is required"},
        {{"frobnicate"},
         "unknown command 'frobnicate': the commands are run, summarize, compare and limits"},
        {{"summarize"}, "files is required"},
        {{"summarize", "--json", "--csv", "x"}, "--json excludes --csv"},
        {{"summarize", "--csv", "--markdown", "x"}, "--csv excludes --markdown"},
        {{"summarize", "--slow-percent", "-1", "x"},
         "--slow-percent: '-1' is not a plain decimal number from 0 to 1000 (such as 10 or 2.5)"},
        {{"summarize", "--slow-percent", "ten", "x"}, "'ten' is not a plain decimal number"},
        {{"summarize", "--slow-percent", "nan", "x"}, "'nan' is not a plain decimal number"},
        {{"summarize", "--slow-percent", "inf", "x"}, "'inf' is not a plain decimal number"},
        {{"summarize", "--slow-percent", "0x10", "x"}, "'0x10' is not a plain decimal number"},
        {{"summarize", "--slow-percent", "1e1", "x"}, "'1e1' is not a plain decimal number"},
        {{"summarize", "--slow-percent", " 5", "x"}, "' 5' is not a plain decimal number"},
        {{"summarize", "--slow-percent", "5.", "x"}, "'5.' is not a plain decimal number"},
        {{"summarize", "--slow-percent", ".5", "x"}, "'.5' is not a plain decimal number"},
        {{"summarize", "--slow-percent", "", "x"}, "'' is not a plain decimal number"},
        {{"summarize", "--slow-percent", "1000.01", "x"}, "'1000.01' is not a plain decimal"},
        {{"compare", "--change-percent", "nan", "x", "y"}, "'nan' is not a plain decimal number"},
        {{"compare", "--change-percent", "0x10", "x", "y"}, "'0x10' is not a plain decimal"},
        // Option values are shown visible, as all text from outside.
        {{"summarize", "--slow-percent", "\x1b[2J\xc2\x9b", "x"},
         "'\\x1b[2J\\u009b' is not a plain decimal"},
        {{"summarize", "--plot", "fleet.pdf", "x"}, "--plot: the name must end in .svg or .png"},
        {{"summarize", "x", "--", "--opening", "1"}, "options after -- are for run only"},
        {{"run", "--nodes", "0"}, "--nodes: '0' is not a whole number from 1 to 100000"},
        {{"run", "--nodes", "1e3"}, "--nodes: '1e3' is not a whole number from 1 to 100000"},
        {{"run", "--nodes", "0x10"}, "--nodes: '0x10' is not a whole number"},
        {{"run", "--nodes", "+3"}, "--nodes: '+3' is not a whole number"},
        {{"run", "--nodes", "100001"}, "--nodes: '100001' is not a whole number"},
        {{"run", "--nodes", "2", "--time-limit", "1e1"},
         "--time-limit: '1e1' is not a whole number from 1 to 1000000"},
        {{"run", "--nodes", "2", "--wait", "nan"},
         "--wait: 'nan' is not a plain decimal number of minutes from 0 to 1000000"},
        {{"run", "--nodes", "2", "--wait", "0x10"}, "--wait: '0x10' is not a plain decimal"},
        {{"run", "--nodes", "2", "--wait", "1e1"}, "--wait: '1e1' is not a plain decimal"},
        {{"run", "--nodes", "2", "--wait", "inf"}, "--wait: 'inf' is not a plain decimal"},
        {{"run", "--nodes", "2", "--output", "-"},
         "--output: the raw file is a new FILE, not - (standard output carries the summary)"},
        {{"run", "--nodes", "2", "--nodelist", "n[1-2]"}, "--nodes excludes --nodelist"},
        {{"run", "--all", "--nodes", "2"}, "--all takes every node"},
        {{"run", "--nodes", "2", "--time-limit", "0"}, "--time-limit: '0' is not a whole number"},
        {{"run", "--nodes", "2", "--wait", "-1"}, "--wait: '-1' is not a plain decimal number"},
        {{"run"}, "say which nodes: --nodes N, --nodelist LIST or --all"},
        // An engine's own option is refused with another engine.
        {{"run", "--nodes", "2", "--hostfile", "hosts"},
         "--hostfile is an option of SSH (--scheduler ssh), not of Slurm, which takes "
         "--nodelist, --partition, --broadcast"},
        {{"run", "--scheduler", "ssh", "--hosts", "a", "--queue", "q"},
         "--queue is an option of Grid Engine (--scheduler gridengine), not of SSH"},
        {{"run", "--nodes", "2", "stray"}, "The following argument was not expected: stray"},
        {{"compare", "old"}, "new is required"},
        {{"compare", "a", "b", "c"}, "The following argument was not expected: c"},
        {{"compare", "-", "-"}, "only one of OLD and NEW can be - (standard input)"},
        {{"compare", "--change-percent", "-1", "a", "b"},
         "--change-percent: '-1' is not a plain decimal number from 0 to 1000"},
        {{"compare", "--json", "--markdown", "a", "b"}, "--json excludes --markdown"},
        {{"compare", "--plot", "x.pdf", "a", "b"}, "--plot: the name must end in .svg or .png"},
        {{"compare", "--slow-percent", "3", "a", "b"}, "--slow-percent"},
    };
    for (const auto &c : cases) {
        std::string shown;
        for (const auto &a : c.args)
            shown += " [" + a + "]";
        Launch launch{c.args, "", {}, {"SLURM_JOB_ID", "SLURM_JOB_NUM_NODES"}, ""};
        const auto r = runfleet(launch);
        EXPECT_EQ(r.status, 2) << shown;
        EXPECT_EQ(r.out, "") << shown;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << shown << "\n" << r.err;
    }
    const auto help = runfleet({{"--help"}, "", {}, {}, ""});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("summarize"), std::string::npos);
}

// manoptions lists the options of the sections of the manual named, as
// their items name them: "--nodes", "--json"...
std::set<std::string> manoptions(const std::set<std::string> &sections)
{
    std::ifstream in(SPEEDGAUGE_FLEET_MAN);
    std::set<std::string> options;
    bool inside = false;
    bool item = false;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(".SH ", 0) == 0) {
            inside = sections.count(line.substr(4)) != 0;
            continue;
        }
        if (line == ".TP") {
            item = true;
            continue;
        }
        if (!inside || !item)
            continue;
        item = false;
        for (std::string::size_type at = 0; (at = line.find("\\-\\-", at)) != std::string::npos;) {
            std::string name = "--";
            for (at += 4; at < line.size() && (std::isalnum(static_cast<unsigned char>(line[at])) ||
                                               line.compare(at, 2, "\\-") == 0);)
                if (line[at] == '\\') {
                    name += '-';
                    at += 2;
                } else {
                    name += line[at++];
                }
            if (name != "--")
                options.insert(name);
        }
    }
    return options;
}

// helpoptions lists the options a command's help names at the start of a line.
std::set<std::string> helpoptions(const std::string &help)
{
    std::set<std::string> options;
    std::istringstream in(help);
    for (std::string line; std::getline(in, line);) {
        const auto at = line.find_first_not_of(' ');
        if (at == 2 && line.compare(at, 2, "--") == 0)
            options.insert(line.substr(at, line.find(' ', at) - at));
    }
    return options;
}

// Each command's help names exactly the options its part of the manual
// names, each with the name of its value only, in words where the manual
// has words, and that command's own exit statuses.
TEST(FleetProgram, HelpReadsLikeTheManPage)
{
    struct Case {
        const char *command;
        std::set<std::string> sections;
        const char *statuses;
    };
    const Case cases[] = {
        {"run", {"RUN OPTIONS", "SUMMARY OPTIONS"}, "128 + N stopped by signal N"},
        {"summarize", {"SUMMARY OPTIONS"}, "2 a usage error."},
        {"compare", {"COMPARE OPTIONS"}, "4 a node changed."},
        {"limits", {"LIMITS OPTIONS"}, "the reference is of another build; 2 a usage error."},
    };
    for (const auto &c : cases) {
        const auto r = runfleet({{c.command, "--help"}, "", {}, {}, ""});
        EXPECT_EQ(r.status, 0) << c.command;
        EXPECT_EQ(helpoptions(r.out), manoptions(c.sections)) << c.command << "\n" << r.out;
        EXPECT_NE(r.out.find("\n  -h,--help "), std::string::npos) << c.command;
        for (const char *annotation : {":INT", ":FLOAT", ":P", "Excludes", "REQUIRED", "[1 -"})
            EXPECT_EQ(r.out.find(annotation), std::string::npos) << c.command << ": " << annotation;
        EXPECT_NE(r.out.find("Exit status: "), std::string::npos) << c.command;
        EXPECT_NE(r.out.find(c.statuses), std::string::npos) << c.command;
    }
    const auto summarize = runfleet({{"summarize", "--help"}, "", {}, {}, ""});
    EXPECT_EQ(summarize.out.find("changed"), std::string::npos) << "compare's status 4";

    const auto version = runfleet({{"--version"}, "", {}, {}, ""});
    EXPECT_EQ(version.status, 0) << version.err;
    EXPECT_EQ(version.out.rfind("speedgauge-fleet " SPEEDGAUGE_VERSION "\nbuild id ", 0), 0u)
        << version.out;
}

TEST(FleetProgram, SummarizeStatusAndWhereEachLineCameFrom)
{
    TempDir dir;
    const std::string good = dir.write("good.jsonl", GOOD);
    const std::string bad = dir.write("bad.jsonl", testing::reportline({"n3", "M", 40500}) +
                                                       "\n{\"format_version\":2}\n");
    auto r = runfleet({{"summarize", good}, "", {}, {}, ""});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("nodes: 2 reported, 0 failed"), std::string::npos) << r.out;

    r = runfleet({{"summarize", good, "-", bad}, GOOD, {}, {}, ""});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("nodes: 3 reported, 1 failed"), std::string::npos) << r.out;
    EXPECT_NE(
        r.out.find("failed: at " + bad + ":2: not a report: key \"standard_work\" is missing"),
        std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("duplicate: n1 gave 2 lines; the last counts, at -:1"), std::string::npos)
        << r.out;

    r = runfleet({{"summarize", dir.file("none.jsonl"), good}, "", {}, {}, ""});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("cannot read " + dir.file("none.jsonl") + ": No such file"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.out.find("nodes: 2 reported, 0 failed"), std::string::npos) << r.out;

    r = runfleet({{"summarize", "-"}, "", {}, {}, ""});
    EXPECT_EQ(r.status, 1);  // no node reported
    EXPECT_NE(r.out.find("nodes: 0 reported, 0 failed"), std::string::npos) << r.out;
}

// A file that cannot be read, at once or part-way, is named with status 1;
// the summary of the files that can be read is still given.
TEST(FleetProgram, AFileThatCannotBeReadIsNamed)
{
    TempDir dir;
    const std::string good = dir.write("good.jsonl", GOOD);
    struct Case {
        std::vector<std::string> args;
        std::string inputfile;
        std::string message;
    };
    const Case cases[] = {
        {{"summarize", good, dir.path()}, "", "cannot read " + dir.path() + ": Is a directory\n"},
        {{"summarize", good, "-"}, dir.path(), "cannot read standard input: Is a directory\n"},
        {{"summarize", good, "-"}, "-", "cannot read standard input: Bad file descriptor\n"},
        {{"summarize", "-", good}, "-", "cannot read standard input: Bad file descriptor\n"},
        // The name as all text from outside: visible.
        {{"summarize", good, dir.file("\x1b]0;t\x07")},
         "",
         "cannot read " + dir.path() + "/\\x1b]0;t\\x07: No such file or directory\n"},
    };
    for (const auto &c : cases) {
        Launch launch{c.args, "", {}, {}, ""};
        launch.inputfile = c.inputfile;
        const auto r = runfleet(launch);
        EXPECT_EQ(r.status, 1) << c.message;
        EXPECT_EQ(r.err, "speedgauge-fleet: " + c.message);
        EXPECT_NE(r.out.find("nodes: 2 reported, 0 failed"), std::string::npos) << r.out;
    }
}

// A file past 2 GiB is read to its end, on 32-bit builds too: here 2 GiB of
// holes make one line that is no report, and the good lines follow it.
TEST(FleetProgram, AFilePastTwoGibibytesIsReadWhole)
{
    TempDir dir;
    const std::string big = dir.file("big.jsonl");
    const int fd = open(big.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    const off_t holes = (off_t{1} << 31) + 4096;
    if (ftruncate(fd, holes) != 0) {
        close(fd);
        GTEST_SKIP() << "no file of 2 GiB can be made here: " << std::strerror(errno);
    }
    const std::string lines = "\n" + GOOD;
    ASSERT_EQ(pwrite(fd, lines.data(), lines.size(), holes), static_cast<ssize_t>(lines.size()));
    close(fd);
    const auto r = runfleet({{"summarize", big}, "", {}, {}, ""});
    EXPECT_EQ(r.status, 1) << r.err;  // the line of holes is no report
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("nodes: 2 reported, 1 failed"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("failed: at " + big + ":1: not a report"), std::string::npos) << r.out;
}

// A line no report can be is a failed line with its place, however long or
// deep it is; the other lines are summarised, and the hostile one is never
// held whole.
TEST(FleetProgram, AHostileLineIsNoReport)
{
    TempDir dir;
    std::string nested;
    for (int i = 0; i < 600000; i++)  // 3 MB, past what a line is kept
        nested += "{\"a\":";
    const std::string hostile = dir.write(
        "hostile.jsonl", nested + "\n{\"a\":\"" + std::string(3 << 20, 'x') + "\"}\n" + GOOD);
    const auto r = runfleet({{"summarize", hostile}, "", {}, {}, ""});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("failed: at " + hostile +
                         ":1: not a report: arrays and objects nested deeper than 16 levels\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("failed: at " + hostile +
                         ":2: not a report: a string or number is longer than 1 MiB\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("nodes: 2 reported, 2 failed"), std::string::npos) << r.out;
}

// A reader that has gone is a failed write, with a message, not a death by
// SIGPIPE.
TEST(FleetProgram, AReaderThatHasGoneIsAFailedWrite)
{
    Launch launch{{"summarize", "-"}, GOOD, {}, {}, ""};
    launch.readergone = true;
    const auto r = runfleet(launch);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "speedgauge-fleet: cannot write the result: Broken pipe\n");
}

// running tells whether pid names a process that has not ended (a zombie has).
bool running(pid_t pid)
{
    const std::string stat = testing::readfile("/proc/" + std::to_string(pid) + "/stat");
    const auto close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

// A stop while gnuplot draws stops it (a stand-in that ignores SIGTERM is
// killed after the grace), removes the temporary folder and the unfinished
// plot, and ends the program by that signal. SIGKILL leaves the program no
// say: gnuplot dies with it, and the file is not made.
// A plot that cannot be drawn is status 1 in each command, with the summary
// printed all the same and a message that says why: gnuplot not in PATH,
// PATH with nothing at all, or a gnuplot that fails.
TEST(FleetProgram, APlotThatCannotBeDrawnIsStatus1)
{
    TempDir dir;
    const std::string good = dir.write("good.jsonl", GOOD);
    std::filesystem::create_directories(dir.file("bin"));
    std::filesystem::create_directories(dir.file("failing"));
    // A stand-in for srun, for run: one report of task 0; only builtins, so
    // that it runs whatever PATH holds.
    const std::string srun = dir.write(
        "bin/srun",
        "#!/bin/sh\nprintf '%s\\n' '0: " + testing::reportline({"n1", "M", 40000}) + "'\n");
    const std::string gnuplot = dir.write("failing/gnuplot", "#!/bin/sh\nexit 3\n");
    for (const std::string &program : {srun, gnuplot})
        std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    struct Case {
        const char *path;
        const char *why;
    };
    const Case paths[] = {
        {"/nonexistent", "gnuplot is not installed"},
        {"BIN", "gnuplot is not installed"},
        {"BIN:FAILING", "gnuplot failed with status 3"},
    };
    const std::vector<std::string> commands[] = {{"summarize", good},
                                                 {"compare", good, good},
                                                 {"run", "--nodes", "1", "--report", "/bin/true"}};
    int n = 0;
    for (const auto &c : paths) {
        std::string path = c.path;
        if (path.rfind("BIN", 0) == 0)
            path.replace(0, 3, dir.file("bin"));
        if (const auto at = path.find("FAILING"); at != std::string::npos)
            path.replace(at, 7, dir.file("failing"));
        for (std::vector<std::string> args : commands) {
            if (args[0] == "run" && path == "/nonexistent")
                continue;  // run needs srun
            const std::string plot = dir.file("plot" + std::to_string(n++) + ".png");
            args.insert(args.begin() + 1, {"--plot", plot});
            const auto r = runfleet({args, "", {{"PATH", path}}, {}, dir.path()});
            const std::string shown = args[0] + " with PATH " + c.path;
            EXPECT_EQ(r.status, 1) << shown << "\n" << r.err;
            EXPECT_NE(r.out.find(args[0] == "compare" ? "changed: none" : "nodes: "),
                      std::string::npos)
                << shown << "\n"
                << r.out;
            EXPECT_NE(r.err.find(std::string("speedgauge-fleet: no plot: ") + c.why),
                      std::string::npos)
                << shown << "\n"
                << r.err;
            EXPECT_FALSE(std::filesystem::exists(plot)) << shown;
        }
    }
}

TEST(FleetProgram, AStopDuringThePlotLeavesNothing)
{
    struct Case {
        int signal;
        bool obeys;
    };
    for (const auto [signal, obeys] :
         {Case{SIGTERM, true}, Case{SIGTERM, false}, Case{SIGKILL, false}}) {
        TempDir dir;
        const std::string bin = dir.path() + "/bin";
        const std::string tmp = dir.path() + "/tmp";
        std::filesystem::create_directories(bin);
        std::filesystem::create_directories(tmp);
        const std::string gnuplot =
            dir.write("bin/gnuplot", std::string("#!/bin/sh\n") + (obeys ? "" : "trap '' TERM\n") +
                                         "echo partial\necho $$ > " + dir.file("pid") +
                                         "\nwhile :; do sleep 0.05; done\n");
        std::filesystem::permissions(gnuplot, std::filesystem::perms::owner_all);
        const std::string plot = dir.file("fleet.svg");
        testing::Child child({{"summarize", "--plot", plot, "-"},
                              GOOD,
                              {{"PATH", bin + ":/usr/bin:/bin"}, {"TMPDIR", tmp}},
                              {},
                              ""});
        for (int i = 0; i < 500 && testing::readfile(dir.file("pid")).empty(); i++)
            usleep(10000);
        const pid_t drawer = std::atoi(testing::readfile(dir.file("pid")).c_str());
        ASSERT_GT(drawer, 0) << "the stand-in did not start";
        kill(child.pid(), signal);
        const auto r = child.finish();
        EXPECT_EQ(r.status, 128 + signal) << obeys << r.err;
        EXPECT_FALSE(std::filesystem::exists(plot)) << obeys;
        for (int i = 0; i < 200 && running(drawer); i++)
            usleep(10000);
        EXPECT_FALSE(running(drawer))
            << "gnuplot still runs; signal " << signal << ", obeys TERM " << obeys;
        if (signal == SIGKILL)
            continue;
        EXPECT_NE(r.out.find("nodes: 2 reported"), std::string::npos) << r.out;
        EXPECT_TRUE(std::filesystem::is_empty(tmp)) << obeys;
    }
}

// --page writes the page into a new file beside the form printed, and
// never over a file that is there: that is refused before any work.
TEST(FleetProgram, APageIntoANewFileOnly)
{
    TempDir dir;
    const std::string cal = dir.write("cal.jsonl", GOOD);
    const std::string page = dir.file("page.html");
    const std::vector<std::vector<std::string>> commands = {{"summarize", "--page", page, cal},
                                                            {"compare", "--page", page, cal, cal},
                                                            {"limits", "--page", page, cal}};
    for (const auto &args : commands) {
        std::filesystem::remove(page);
        const auto r = runfleet({args, "", {}, {}, ""});
        EXPECT_EQ(r.status, 0) << args[0] << r.err;
        EXPECT_NE(r.out.find("n1"), std::string::npos) << args[0];  // the text, as without
        const std::string written = testing::readfile(page);
        EXPECT_EQ(written.rfind("<!DOCTYPE html>", 0), 0U) << args[0];
        EXPECT_NE(written.find("<td>n2</td>"), std::string::npos) << args[0];

        std::ofstream(page) << "mine";
        const auto again = runfleet({args, "", {}, {}, ""});
        EXPECT_EQ(again.status, 1) << args[0];
        EXPECT_EQ(again.out, "") << args[0];
        EXPECT_NE(again.err.find("--page: " + page + " exists already"), std::string::npos)
            << again.err;
        EXPECT_EQ(testing::readfile(page), "mine");
    }
    const auto both = runfleet({{"summarize", "--html", "--json", cal}, "", {}, {}, ""});
    EXPECT_EQ(both.status, 2);
    const auto html = runfleet({{"summarize", "--html", cal}, "", {}, {}, ""});
    EXPECT_EQ(html.status, 0);
    EXPECT_EQ(html.out.rfind("<!DOCTYPE html>", 0), 0U);
}

TEST(FleetProgram, EachForm)
{
    struct Case {
        const char *option;
        const char *start;
    };
    const Case cases[] = {
        {"--csv", "node,cpu_model,median_ms,spread_percent,allowance_seconds,warnings,status,"
                  "reason,build_id,measured_at\nn1,M,40000,"},
        {"--markdown", "| node | cpu model | median ms |"},
        {"--json", "{\"summary_version\":4,\"reported\":2,"},
    };
    for (const auto &c : cases) {
        const auto r =
            runfleet({{"summarize", c.option, "--slow-percent", "2", "-"}, GOOD, {}, {}, ""});
        EXPECT_EQ(r.status, 0) << c.option << r.err;
        EXPECT_EQ(r.out.rfind(c.start, 0), 0u) << c.option << "\n" << r.out;
    }
    // The slow node shows in the status only when asked, and a failure wins.
    for (const auto &[input, status] :
         {std::make_pair(GOOD, 4), std::make_pair(GOOD + "not json\n", 1)}) {
        const auto r = runfleet(
            {{"summarize", "--slow-status", "--slow-percent", "2", "-"}, input, {}, {}, ""});
        EXPECT_EQ(r.status, status) << r.out << r.err;
    }
    const auto json =
        runfleet({{"summarize", "--json", "--slow-percent", "2", "-"}, GOOD, {}, {}, ""});
    const auto j = nlohmann::json::parse(json.out);
    EXPECT_EQ(j["slow_nodes"], nlohmann::json({"n2"}));
    EXPECT_EQ(j["slow_percent"], 2.0);
    // n2 is 2.5 % above n1.
    struct Percent {
        const char *value;
        double percent;
        bool n2slow;
    };
    const Percent percents[] = {{"0", 0.0, true},
                                {"2.49", 2.49, true},
                                {"2.5", 2.5, false},
                                {"007.50", 7.5, false},
                                {"1000", 1000.0, false}};
    for (const auto &p : percents) {
        const auto r =
            runfleet({{"summarize", "--json", "--slow-percent", p.value, "-"}, GOOD, {}, {}, ""});
        ASSERT_EQ(r.status, 0) << p.value << r.err;
        const auto k = nlohmann::json::parse(r.out);
        EXPECT_EQ(k["slow_percent"], p.percent) << p.value;
        EXPECT_EQ(k["slow_nodes"].size(), p.n2slow ? 1u : 0u) << p.value;
    }
}

// limits --node prints a number and a newline, or fails with a message for
// a node without a limit; a reference of another build is refused unless
// stated to be the same program.
TEST(FleetProgram, LimitsOfOneNodeAndAReferenceOfAnotherBuild)
{
    TempDir dir;
    const std::string cal = dir.path() + "/cal.jsonl";
    const std::string old = dir.path() + "/old.jsonl";
    {
        std::ofstream(cal) << GOOD << "#speedgauge-fleet node n3 task 2 gave no line: Killed\n";
        std::ofstream(old) << testing::reportlines(
            {{"r1", "M", 20000, 0, true, {}, BENCHMARK_OPENING, nlohmann::json("0ther")}});
    }
    struct Case {
        std::vector<std::string> args;
        std::vector<std::pair<std::string, std::string>> environment;
        int status;
        const char *out;
        const char *err;  // a part of standard error
    };
    // M's figure is the lower median, 40000 ms: 1600 s, or 5000 s on n1.
    const Case cases[] = {
        {{"--node", "n2"}, {}, 0, "1600\n", ""},
        {{"--this-node"}, {{"SLURMD_NODENAME", "n1"}}, 0, "1600\n", ""},
        {{"--node", "n3"}, {}, 1, "", "n3 has no limit: it failed its calibration"},
        {{"--node", "n9"}, {}, 1, "", "n9 has no limit: it is not in the calibration"},
        {{"--this-node"}, {{"SLURMD_NODENAME", "n9"}}, 1, "", "n9 has no limit"},
        {{"--node", "n2", "--limit", "5000", "--reference", "n1"}, {}, 0, "5000\n", ""},
        {{"--node", "n2", "--limit", "5000", "--reference-ms", "20000"},
         {},
         1,
         "",
         "unknown build and this calibration by build"},
        {{"--node", "n2", "--limit", "5000", "--reference-ms", "20000", "--same-program"},
         {},
         0,
         "10000\n",
         ""},
        {{"--node", "n2", "--limit", "5000", "--reference", "r1", "--reference-file", old},
         {},
         1,
         "",
         "was measured by build 0ther"},
        {{"--node", "n2", "--limit", "5000", "--reference", "r1", "--reference-file", old,
          "--same-program"},
         {},
         0,
         "10000\n",
         ""},
        {{"--node", "n2", "--limit", "5000"}, {}, 2, "", "--limit needs a reference"},
        {{"--node", "n2", "--reference", "n1"}, {}, 2, "", "requires --limit"},
        {{"--node", "n2", "--json"}, {}, 2, "", "excludes"},
    };
    for (const auto &c : cases) {
        std::vector<std::string> args{"limits"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.push_back(cal);
        const auto r = runfleet({args, "", c.environment, {}, ""});
        std::string what;
        for (const auto &a : c.args)
            what += a + " ";
        EXPECT_EQ(r.status, c.status) << what << "\n" << r.err;
        EXPECT_EQ(r.out, c.out) << what;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << what << "\n" << r.err;
    }
    // A scheduler's form of one node is its block alone; the other forms
    // are of every node.
    for (const char *form : {"--lsf", "--pbs", "--condor"}) {
        const auto r = runfleet({{"limits", form, "--node", "n2", cal}, "", {}, {}, ""});
        EXPECT_EQ(r.status, 0) << form << r.err;
        EXPECT_NE(r.out.find("# node n2"), std::string::npos) << form << r.out;
        EXPECT_EQ(r.out.find("# node n1"), std::string::npos) << form << r.out;
    }
    // The whole table names the node without a limit and fails.
    const auto all = runfleet({{"limits", cal}, "", {}, {}, ""});
    EXPECT_EQ(all.status, 1);
    EXPECT_NE(all.err.find("no limit for node n3"), std::string::npos) << all.err;
    EXPECT_NE(all.out.find("# no limit: n3"), std::string::npos) << all.out;
}

// compare's statuses: 0 no node changed, 4 one did, 1 a line or file failed;
// either file may be standard input. Two nodes cannot show how far a healthy
// node moves, so a node 10 % slower is cannot tell, not changed; twelve can.
TEST(FleetProgram, CompareStatusAndStandardInput)
{
    TempDir dir;
    const std::string old = dir.write("old.jsonl", GOOD);
    const std::string same =
        dir.write("same.jsonl", testing::reportlines({{"n1", "M", 40400}, {"n2", "M", 41410}}));
    const std::string slower =
        dir.write("slower.jsonl", testing::reportlines({{"n1", "M", 40000}, {"n2", "M", 45100}}));
    std::vector<testing::Line> twelve;
    for (int i = 1; i <= 12; i++)
        twelve.push_back({"n" + std::to_string(i), "M", 41000});
    const std::string bigold = dir.write("bigold.jsonl", testing::reportlines(twelve));
    twelve[1].medianms = 45100;
    const std::string bigslower = dir.write("bigslower.jsonl", testing::reportlines(twelve));
    struct Case {
        std::vector<std::string> args;
        std::string input;
        int status;
        const char *output;
    };
    const Case cases[] = {
        {{"compare", old, same}, "", 0, "changed: none (no node's change is beyond its CPU"},
        {{"compare", old, slower},
         "",
         0,
         "cannot tell: n2 +10.0 %, +10.0 % beyond the fleet (too few nodes of its CPU model)"},
        {{"compare", bigold, bigslower}, "", 4, "changed: n2 +10.0 %, +10.0 % beyond its model"},
        {{"compare", "--change-percent", "12", old, slower}, "", 0, "changed: none"},
        {{"compare", "-", slower}, GOOD, 0, "cannot tell: n2 +10.0 %"},
        {{"compare", old, "-"}, GOOD + "{}\n", 1, "failed: at -:3: not a report"},
        {{"compare", "--json", bigold, bigslower}, "", 4, "{\"compare_version\":5,"},
        {{"compare", "--csv", old, same}, "", 0, "node,cpu_model,old_median_ms,"},
        {{"compare", "--markdown", old, same}, "", 0, "| node | cpu model | old ms |"},
        {{"compare", old, dir.file("none.jsonl")}, "", 1, ""},
        {{"compare", old, dir.write("other.jsonl", testing::reportline({"n9", "M", 1}) + "\n")},
         "",
         1,
         "fleet: no node is in both"},
    };
    for (const auto &c : cases) {
        const auto r = runfleet({c.args, c.input, {}, {}, ""});
        EXPECT_EQ(r.status, c.status) << c.args.back() << "\n" << r.out << r.err;
        EXPECT_NE(r.out.find(c.output), std::string::npos) << c.args.back() << "\n" << r.out;
    }
    const auto missing = runfleet({{"compare", old, dir.file("none.jsonl")}, "", {}, {}, ""});
    EXPECT_EQ(missing.out, "");
    EXPECT_NE(missing.err.find("cannot read " + dir.file("none.jsonl") + ": No such file"),
              std::string::npos)
        << missing.err;
}

TEST(FleetProgram, RunWithoutSlurmSaysSoAndLeavesNoFile)
{
    TempDir dir;
    const auto r = runfleet({{"run", "--nodes", "2", "--report", "/bin/true"},
                             "",
                             {{"PATH", "/nonexistent"}},
                             {},
                             dir.path()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("cannot run srun: it is not installed or not in PATH"), std::string::npos)
        << r.err;
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

// A stand-in for srun that closes its outputs and lingers: a stop still
// ends the run within the grace, and says that it was stopped.
TEST(FleetProgram, AStopAfterSrunsOutputsClosedEndsTheRun)
{
    TempDir dir;
    std::filesystem::create_directories(dir.file("bin"));
    const std::string srun = dir.write("bin/srun", "#!/bin/sh\nexec >/dev/null 2>&1\nsleep 60\n");
    std::filesystem::permissions(srun, std::filesystem::perms::owner_all);
    testing::Child child(
        {{"run", "--nodes", "1", "--output", dir.file("raw.jsonl"), "--report", "/bin/true"},
         "",
         {{"PATH", dir.file("bin") + ":/usr/bin:/bin"}},
         {},
         dir.path()});
    usleep(500000);
    const auto stopped = std::chrono::steady_clock::now();
    kill(child.pid(), SIGTERM);
    const auto r = child.finish();
    EXPECT_LT(std::chrono::steady_clock::now() - stopped, std::chrono::seconds(5));
    EXPECT_EQ(r.status, 128 + SIGTERM) << r.err;
    EXPECT_NE(r.err.find("stopped by signal 15; srun is stopped before Slurm gave it a job"),
              std::string::npos)
        << r.err;
}

TEST(FleetProgram, RunNeverOverwritesAndNeedsItsReportProgram)
{
    TempDir dir;
    const std::string kept = dir.write("kept.jsonl", "earlier lines\n");
    auto r = runfleet({{"run", "--nodes", "1", "--report", "/bin/true", "--output", kept},
                       "",
                       {},
                       {},
                       dir.path()});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("cannot make the raw file " + kept + ": File exists"), std::string::npos)
        << r.err;
    EXPECT_EQ(testing::readfile(kept), "earlier lines\n");
    EXPECT_EQ(r.err.find("it is empty"), std::string::npos) << r.err;
    // An empty one, as a run killed before its first line leaves, is named.
    const std::string empty = dir.write("empty.jsonl", "");
    r = runfleet({{"run", "--nodes", "1", "--report", "/bin/true", "--output", empty},
                  "",
                  {},
                  {},
                  dir.path()});
    EXPECT_NE(r.err.find("cannot make the raw file " + empty +
                         ": File exists; it is empty, as a run killed before its first line "
                         "leaves it: remove it to run with this --output again"),
              std::string::npos)
        << r.err;

    r = runfleet({{"run", "--nodes", "1", "--plot", kept.substr(0, kept.size() - 5) + "svg",
                   "--report", dir.file("no-such-report")},
                  "",
                  {},
                  {},
                  dir.path()});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("cannot run the report program " + dir.file("no-such-report")),
              std::string::npos)
        << r.err;

    dir.write("taken.svg", "");
    r = runfleet(
        {{"run", "--nodes", "1", "--plot", dir.file("taken.svg")}, "", {}, {}, dir.path()});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("taken.svg exists already; it is not overwritten"), std::string::npos)
        << r.err;
}

}  // namespace
}  // namespace speedgauge

namespace speedgauge {
namespace {

// standin puts a stand-in for srun (and sinfo) into dir/bin.
std::string standin(const TempDir &dir, const std::string &name, const std::string &script)
{
    std::filesystem::create_directories(dir.file("bin"));
    std::string path = dir.write("bin/" + name, "#!/bin/sh\n" + script);
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path;
}

// What a run says at its end, with a stand-in for srun: where the lines
// are, or that none came; a wait that srun leaves without a word; an srun
// that a signal killed; report options that the report refuses here, with
// nothing run.
TEST(FleetProgram, ARunSaysHowItEnded)
{
    struct Case {
        const char *srun;
        std::vector<std::string> options;
        int status;
        const char *message;
        bool srunran;
        bool rawkept;
        // With a stand-in sinfo, the run is of --all: its own lines of the
        // nodes not calibrated are no lines of the nodes.
        const char *sinfo = nullptr;
        // The report program by this name: one in PATH when it has no slash.
        const char *report = nullptr;
    };
    const char *twonodes = "printf 'n1|idle|none\\nn2|down*|Not responding\\n'";
    const Case cases[] = {
        {"exit 0", {}, 1, "no line came from the nodes; no raw file is kept\n", true, false},
        {"echo '0: a word'", {}, 1, "the nodes' lines are in raw.jsonl\n", true, true},
        {"exec sleep 600",
         {"--wait", "0.05"},
         1,
         "gave up after waiting 0.05 min for the job (srun named no job); srun is stopped\n",
         true,
         false},
        {"exec sleep 600",
         {"--wait", "0.004"},
         1,
         "gave up after waiting 0.004 min for the job (srun named no job); srun is stopped\n",
         true,
         false},
        {"kill -KILL $$", {}, 1, "srun was killed by signal 9 (Killed)\n", true, false},
        {"exit 0",
         {"--", "--runs", "0"},
         2,
         "the report options after -- are wrong, nothing is queued: speedgauge-report: --runs: "
         "'0' is not a whole number from 1 to 100\n",
         false,
         false},
        {"exit 0",
         {"--", "--help"},
         2,
         "the report options after -- are wrong, nothing is queued: --help prints no report\n",
         false,
         false},
        {"echo 'srun: error: Unable to allocate resources: Invalid account' >&2; exit 1",
         {},
         1,
         "srun failed (status 1): error: Unable to allocate resources: Invalid account\n"
         "speedgauge-fleet: no line came from the nodes; no raw file is kept\n",
         true,
         false,
         twonodes},
        {"exec sleep 600",
         {"--wait", "0.05"},
         1,
         "gave up after waiting 0.05 min for the job (srun named no job); srun is stopped\n"
         "speedgauge-fleet: no line came from the nodes; no raw file is kept\n",
         true,
         false,
         twonodes},
        {"echo '0: a word'",
         {},
         1,
         "the nodes' lines are in raw.jsonl\n",
         true,
         true,
         nullptr,
         "report-in-path"},
        {"exit 0",
         {},
         1,
         "cannot run the report program ./bin: it is a folder (name it with --report)\n",
         false,
         false,
         nullptr,
         "./bin"},
        {"exit 0",
         {},
         1,
         "cannot run the report program ./bad-interpreter: its interpreter /no/such/sh: No such "
         "file or directory (name it with --report)\n",
         false,
         false,
         nullptr,
         "./bad-interpreter"},
    };
    for (const auto &c : cases) {
        TempDir dir;
        standin(dir, "srun", std::string("touch ") + dir.file("ran") + "\n" + c.srun + "\n");
        if (c.sinfo != nullptr)
            standin(dir, "sinfo", std::string(c.sinfo) + "\n");
        std::vector<std::string> args{
            "run", "--nodes", "2", "--report", SPEEDGAUGE_REPORT_PROGRAM, "--output", "raw.jsonl"};
        if (c.sinfo != nullptr)
            args.erase(args.begin() + 1, args.begin() + 3), args.insert(args.begin() + 1, "--all");
        if (c.report != nullptr) {
            *(std::find(args.begin(), args.end(), "--report") + 1) = c.report;
            standin(dir, "report-in-path", "exit 0\n");
            const std::string bad = dir.write("bad-interpreter", "#!/no/such/sh\nexit 0\n");
            std::filesystem::permissions(bad, std::filesystem::perms::owner_all);
        }
        args.insert(args.end(), c.options.begin(), c.options.end());
        const auto started = std::chrono::steady_clock::now();
        const auto r =
            runfleet({args, "", {{"PATH", dir.file("bin") + ":/usr/bin:/bin"}}, {}, dir.path()});
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10)) << c.srun;
        EXPECT_EQ(r.status, c.status) << c.srun << "\n" << r.err;
        EXPECT_NE(r.err.find(std::string("speedgauge-fleet: ") + c.message), std::string::npos)
            << c.srun << "\n"
            << r.err;
        EXPECT_EQ(std::filesystem::exists(dir.file("ran")), c.srunran) << c.srun;
        EXPECT_EQ(std::filesystem::exists(dir.file("raw.jsonl")), c.rawkept) << c.srun;
        if (c.status == 2) {
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << "one message\n" << r.err;
        }
    }
}

// waitforfile waits up to 5 s for a stand-in to write the file, and gives
// the number it holds, 0 for none.
pid_t waitforfile(const std::string &file)
{
    for (int i = 0; i < 500 && testing::readfile(file).empty(); i++)
        usleep(10000);
    return std::atoi(testing::readfile(file).c_str());
}

// gone waits up to 3 s for a process to be gone.
bool gone(pid_t pid)
{
    for (int i = 0; i < 300 && kill(pid, 0) == 0; i++)
        usleep(10000);
    return kill(pid, 0) != 0;
}

// ^C in a shell loop of runs ends the loop: the fleet dies by SIGINT, which
// is what tells a shell to stop, rather than exiting with 130.
TEST(FleetProgram, AShellLoopStoppedByInterruptEnds)
{
    if (access("/bin/bash", X_OK) != 0)
        GTEST_SKIP() << "no /bin/bash to run the loop in";
    TempDir dir;
    standin(dir, "srun",
            "echo x >> " + dir.file("runs") + "\necho $$ > " + dir.file("srun") +
                "\nexec sleep 600\n");
    const std::string loop =
        "for i in 1 2; do \"$FLEET\" run --nodes 1 --report /bin/true --output "
        "raw$i.jsonl; echo \"status $? after run $i\"; done";
    const pid_t shell = fork();
    ASSERT_GE(shell, 0);
    if (shell == 0) {
        setpgid(0, 0);
        setenv("FLEET", SPEEDGAUGE_FLEET_PROGRAM, 1);
        setenv("PATH", (dir.file("bin") + ":/usr/bin:/bin").c_str(), 1);
        for (const int signo : {SIGHUP, SIGINT, SIGTERM})
            signal(signo, SIG_DFL);
        if (chdir(dir.path().c_str()) != 0)
            _exit(126);
        const int out = open(dir.file("said").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(out, STDOUT_FILENO);
        dup2(out, STDERR_FILENO);
        execl("/bin/bash", "bash", "-c", loop.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    setpgid(shell, shell);
    ASSERT_GT(waitforfile(dir.file("srun")), 0) << "srun's stand-in did not start";
    kill(-shell, SIGINT);  // as a terminal's ^C reaches its foreground group
    int wstatus = 0;
    for (int i = 0; i < 1000 && waitpid(shell, &wstatus, WNOHANG) == 0; i++)
        usleep(10000);
    const std::string said = testing::readfile(dir.file("said"));
    ASSERT_TRUE(WIFSIGNALED(wstatus) || WIFEXITED(wstatus)) << said;
    EXPECT_TRUE(WIFSIGNALED(wstatus) && WTERMSIG(wstatus) == SIGINT) << said;
    EXPECT_EQ(said.find("after run"), std::string::npos) << said;
    EXPECT_EQ(testing::readfile(dir.file("runs")), "x\n") << "the loop went on\n" << said;
    if (kill(shell, 0) == 0) {
        kill(-shell, SIGKILL);
        waitpid(shell, nullptr, 0);
    }
}

// The report program checks the options with a child of its own and one
// in a session of its own, which the end of the check's group does not
// reach. A stop while the check hangs ends the check and both, queues
// nothing, and ends the fleet by the signal; a check that ends leaves
// nothing behind either, and the run goes on.
TEST(FleetProgram, AStopDuringTheOptionsCheckEndsIt)
{
    for (const bool stopped : {true, false}) {
        SCOPED_TRACE(stopped ? "stopped while the check hangs" : "the check ends");
        TempDir dir;
        standin(dir, "srun", "touch " + dir.file("ran") + "\n");
        // It runs in dir; the number in session is the sleeping process's
        // own, which the shell becomes.
        const std::string report = standin(
            dir, "report",
            std::string("sleep 300 &\n"
                        "echo $! > child\n"
                        "setsid sh -c 'echo $$ > session.new; mv session.new session; "
                        "exec sleep 300' > /dev/null 2>&1 &\n"
                        "for i in $(seq 500); do [ -s session ] && break; sleep 0.01; done\n"
                        "echo $$ > check\n") +
                (stopped ? "wait\n" : "exit 0\n"));
        testing::Child child(
            {{"run", "--nodes", "1", "--report", report, "--output", dir.file("raw.jsonl")},
             "",
             {{"PATH", dir.file("bin") + ":/usr/bin:/bin"}},
             {},
             dir.path()});
        const pid_t check = waitforfile(dir.file("check"));
        const pid_t started = waitforfile(dir.file("child"));
        const pid_t left = waitforfile(dir.file("session"));
        ASSERT_GT(check, 0);
        ASSERT_GT(started, 0);
        ASSERT_GT(left, 0);
        if (stopped)
            kill(child.pid(), SIGTERM);
        const auto r = child.finish();
        if (stopped) {
            EXPECT_EQ(r.status, 128 + SIGTERM) << r.err;
            EXPECT_NE(r.err.find("stopped by signal 15 while the report program checked its "
                                 "options; nothing is queued"),
                      std::string::npos)
                << r.err;
        } else {
            EXPECT_EQ(r.status, 1) << r.err;
        }
        EXPECT_TRUE(gone(check)) << "the check still runs";
        EXPECT_TRUE(gone(started)) << "the check's child still runs";
        EXPECT_TRUE(gone(left)) << "the check's child in a session of its own still runs";
        EXPECT_EQ(std::filesystem::exists(dir.file("ran")), !stopped);
        for (const pid_t pid : {check, started, left})
            kill(pid, SIGKILL);
    }
}

// run --all --plot stopped while gnuplot draws: the node file's temporary
// folder goes with the plot's, before the program dies by the signal.
TEST(FleetProgram, AStoppedRunOfAllLeavesNoTemporaryFolder)
{
    TempDir dir;
    const std::string tmp = dir.file("tmp");
    std::filesystem::create_directories(tmp);
    standin(dir, "sinfo", "echo 'n1|idle|none'\n");
    standin(dir, "srun", "printf '%s\\n' '0: " + testing::reportline({"n1", "M", 40000}) + "'\n");
    standin(dir, "gnuplot",
            "echo $$ > " + dir.file("gnuplot") + "\nwhile :; do sleep 0.05; done\n");
    testing::Child child({{"run", "--all", "--plot", dir.file("fleet.svg"), "--report", "/bin/true",
                           "--output", dir.file("raw.jsonl")},
                          "",
                          {{"PATH", dir.file("bin") + ":/usr/bin:/bin"}, {"TMPDIR", tmp}},
                          {},
                          dir.path()});
    ASSERT_GT(waitforfile(dir.file("gnuplot")), 0) << "gnuplot's stand-in did not start";
    kill(child.pid(), SIGTERM);
    const auto r = child.finish();
    EXPECT_EQ(r.status, 128 + SIGTERM) << r.err;
    EXPECT_TRUE(std::filesystem::is_empty(tmp)) << "a temporary folder is left";
    EXPECT_FALSE(std::filesystem::exists(dir.file("fleet.svg")));
}

// --all on a partition of 8,000 nodes: their names reach srun in a node
// file, not in an argument too long for the kernel.
TEST(FleetProgram, AllOfALargePartitionReachesSrunInANodeFile)
{
    TempDir dir;
    standin(dir, "sinfo", "seq -f 'compute-node-%04g|idle|none' 1 8000\n");
    standin(dir, "srun",
            "for a; do echo \"$a\"; done > " + dir.file("args") +
                "\nfor a; do case $a in --nodefile=*) cp \"${a#--nodefile=}\" " +
                dir.file("nodes") + " ;; esac; done\n");
    const auto r =
        runfleet({{"run", "--all", "--report", SPEEDGAUGE_REPORT_PROGRAM, "--output", "raw.jsonl"},
                  "",
                  {{"PATH", dir.file("bin") + ":/usr/bin:/bin"}},
                  {},
                  dir.path()});
    EXPECT_EQ(r.err.find("Argument list too long"), std::string::npos) << r.err;
    const auto args = testing::readfile(dir.file("args"));
    ASSERT_FALSE(args.empty()) << "srun did not run\n" << r.err;
    std::size_t longest = 0;
    for (std::size_t at = 0, nl; (nl = args.find('\n', at)) != std::string::npos; at = nl + 1)
        longest = std::max(longest, nl - at);
    EXPECT_LT(longest, 4096u) << "an argument of " << longest << " bytes";
    EXPECT_NE(args.find("--nodes=8000\n"), std::string::npos) << args;
    const auto nodes = testing::readfile(dir.file("nodes"));
    EXPECT_EQ(std::count(nodes.begin(), nodes.end(), '\n'), 8000);
    EXPECT_EQ(nodes.substr(0, 18), "compute-node-0001\n");
}

// A raw file that the disk cannot hold: the fleet says how much of it is
// there, the file ends on the last whole line, and the summary is still
// whole. Reports too long to hold in memory, with TMPDIR no folder and the
// raw file's folder full, are refused before srun runs.
TEST(FleetProgram, AFullDiskIsSaidAndTheSummaryIsWhole)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "skipped: a small file system of its own needs root";
    TempDir dir;
    // What stops a mount namespace here, in unshare's words.
    const std::string probe = "unshare --mount --propagation private true 2>" + dir.file("why");
    if (std::system(probe.c_str()) != 0) {
        std::string why = testing::readfile(dir.file("why"));
        while (!why.empty() && why.back() == '\n')
            why.pop_back();
        GTEST_SKIP() << "skipped: no mount namespace of its own: "
                     << (why.empty() ? "unshare failed" : why);
    }
    std::string srun = "touch " + dir.file("ran") + "\n";
    for (int task = 0; task < 20; task++)
        srun += "echo '" + std::to_string(task) + ": " +
                testing::reportline({"n" + std::to_string(task + 1), "M", 40000 + task}) + "'\n";
    standin(dir, "srun", srun);
    const std::string report = standin(dir, "report", "exit 0\n");
    const std::string notafolder = dir.write("notafolder", "");
    std::filesystem::create_directories(dir.file("small"));
    const auto run = [&](const std::string &options) {
        const std::string command =
            "cd " + dir.path() + " && PATH=" + dir.file("bin") +
            ":/usr/bin:/bin unshare --mount --propagation private sh -c 'mount -t tmpfs -o "
            "size=8k tmpfs small && TMPDIR=" +
            notafolder + " " + SPEEDGAUGE_FLEET_PROGRAM + " run --nodes 20 --report " + report +
            " --output small/raw.jsonl " + options +
            " >out.txt 2>err.txt; echo $? >status.txt; cat small/raw.jsonl >kept.jsonl "
            "2>/dev/null; true'";
        std::filesystem::remove(dir.file("kept.jsonl"));
        EXPECT_EQ(std::system(command.c_str()), 0) << testing::readfile(dir.file("err.txt"));
    };
    run("");
    const std::string err = testing::readfile(dir.file("err.txt"));
    EXPECT_EQ(testing::readfile(dir.file("status.txt")), "1\n") << err;
    const std::string kept = testing::readfile(dir.file("kept.jsonl"));
    const std::string held = "speedgauge-fleet: small/raw.jsonl holds only the first " +
                             std::to_string(std::count(kept.begin(), kept.end(), '\n')) +
                             " of the 20 lines: the others could not be written (cannot write "
                             "small/raw.jsonl: No space left on device)\n";
    EXPECT_NE(err.find(held), std::string::npos) << err;
    ASSERT_FALSE(kept.empty());
    EXPECT_EQ(kept.back(), '\n') << "a torn last line";
    EXPECT_NE(testing::readfile(dir.file("out.txt")).find("nodes: 20 reported, 0 failed"),
              std::string::npos);

    std::filesystem::remove(dir.file("ran"));
    run("-- --runs 100 --copies 3");
    const std::string refused = testing::readfile(dir.file("err.txt"));
    EXPECT_EQ(testing::readfile(dir.file("status.txt")), "1\n") << refused;
    EXPECT_FALSE(std::filesystem::exists(dir.file("ran"))) << "srun ran";
    EXPECT_NE(refused.find("no place can set it aside (TMPDIR " + notafolder +
                           ": Not a directory; the raw file's folder small/: No space left on "
                           "device); nothing is queued"),
              std::string::npos)
        << refused;
}

// An input with no line says so: an empty file, one of blank lines.
TEST(FleetProgram, AnInputWithNoLineIsNamed)
{
    TempDir dir;
    const std::string empty = dir.write("empty.jsonl", "");
    const std::string blank = dir.write("blank.jsonl", "\n  \n\t\n");
    const std::string good = dir.write("good.jsonl", GOOD);
    const auto r = runfleet({{"summarize", empty, good, blank, "-"}, "", {}, {}, ""});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "speedgauge-fleet: " + empty +
                         " holds no report line\nspeedgauge-fleet: " + blank +
                         " holds no report line\nspeedgauge-fleet: standard input holds "
                         "no report line\n");
}

}  // namespace
}  // namespace speedgauge
