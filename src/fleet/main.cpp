// speedgauge-fleet: runs speedgauge-report on every node of a Slurm cluster
// at once and summarises the lines, or summarises lines gathered otherwise,
// or compares two calibrations. main reads the command line, one function a
// subcommand, and calls the command (commands/commands.hpp), which gives the
// exit status.
#include <fcntl.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "common/numbers.hpp"
#include "fleet/commands/commands.hpp"
#include "fleet/commands/common.hpp"
#include "process/stops.hpp"

namespace {

using namespace speedgauge::fleet;

// holdclosed puts a stand-in on each of the standard descriptors that is
// closed: /dev/null opened the other way, so that reading or writing it fails
// with EBADF as the closed descriptor would, and no file this program opens
// later takes its number.
void holdclosed()
{
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; fd++) {
        if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF)
            continue;
        const int standin = open("/dev/null", fd == STDIN_FILENO ? O_WRONLY : O_RDONLY);
        if (standin >= 0 && standin != fd) {
            dup2(standin, fd);
            close(standin);
        }
    }
}

// MAX_SLOW_PERCENT: ten times a model's median is as far as slowness (or,
// for compare, a change) is told.
constexpr double MAX_SLOW_PERCENT = 1000.0;

// plainpercent is "" when value is a plain decimal number (digits, with
// digits after a point or not) from 0 to MAX_SLOW_PERCENT, else why not.
std::string plainpercent(const std::string &value)
{
    const auto percent = speedgauge::plaindecimal(value);
    if (percent && *percent <= MAX_SLOW_PERCENT)
        return "";
    return "'" + value + "' is not a plain decimal number from 0 to " +
           std::to_string(static_cast<int>(MAX_SLOW_PERCENT)) + " (such as 10 or 2.5)";
}

void addforms(CLI::App &command, Forms &o, const std::string &what, const std::string &drawn)
{
    auto *json = command.add_flag("--json", o.json, "Print the " + what + " as one JSON object");
    auto *csv = command.add_flag("--csv", o.csv, "Print the " + what + " as CSV, one node a row");
    auto *markdown =
        command.add_flag("--markdown", o.markdown, "Print the " + what + " as Markdown");
    json->excludes(csv, markdown);
    csv->excludes(markdown);
    command
        .add_option("--plot", o.plot,
                    "Draw " + drawn + " into a new FILE, .svg or .png, with gnuplot")
        ->type_name("FILE");
}

void addsummaryoptions(CLI::App &command, SummaryOptions &o)
{
    command
        .add_option("--slow-percent", o.slowpercent,
                    "A node is slow when its median is more than P % above the median of the "
                    "nodes with its CPU model (default 10)")
        ->type_name("P")
        ->check(CLI::Validator(plainpercent, "P"));
    addforms(command, o, "summary", "the allowance of each node");
}

// The values of each command's options, as the command line gives them.
struct Values {
    RunOptions run;
    RunRequest request;
    SummaryOptions runsummary;
    std::vector<std::string> files;
    SummaryOptions summary;
    std::string oldfile;
    std::string newfile;
    CompareOptions compare;
};

CLI::App *addrun(CLI::App &app, Values &v)
{
    CLI::App *run = app.add_subcommand(
        "run", "Run speedgauge-report --json on every node through srun, keep the lines, and "
               "summarise them. Options after -- go to speedgauge-report.");
    run->add_option("--partition", v.run.partition, "The Slurm partition")->type_name("P");
    auto *nodes = run->add_option("--nodes", v.run.nodes, "Run on N nodes")
                      ->type_name("N")
                      ->check(CLI::Range(1, 100000));
    run->add_option("--nodelist", v.run.nodelist, "Run on these nodes (a Slurm host list)")
        ->type_name("LIST")
        ->excludes(nodes);
    run->add_flag("--all", v.request.all,
                  "Run on every node of the partition (or of the cluster) that Slurm can run on "
                  "now, and list the others as not calibrated");
    run->add_option("--time-limit", v.run.timelimit,
                    "The job's time limit in minutes, which Slurm enforces (default 5 + 10 for "
                    "each run of each copy)")
        ->type_name("MINUTES")
        ->check(CLI::Range(1, 1000000));
    run->add_option("--wait", v.request.waitminutes,
                    "Wait at most this long for Slurm to start the job, then cancel it and name "
                    "the unavailable nodes (default: as long as it takes)")
        ->type_name("MINUTES")
        ->check(CLI::Range(0.0, 1000000.0));
    run->add_option("--output", v.request.output,
                    "Write the nodes' lines to this new FILE (default "
                    "speedgauge-fleet-DATE-TIME.jsonl here)")
        ->type_name("FILE");
    run->add_flag("--broadcast", v.run.broadcast,
                  "Have Slurm copy the report program to each node first (srun --bcast)");
    run->add_option("--report", v.run.report,
                    "The report program (default speedgauge-report beside this program)")
        ->type_name("PROGRAM");
    addsummaryoptions(*run, v.runsummary);
    return run;
}

CLI::App *addsummarize(CLI::App &app, Values &v)
{
    CLI::App *summarize = app.add_subcommand(
        "summarize", "Summarise report lines from files, or from standard input for -");
    summarize->add_option("files", v.files, "Files of report lines, - for standard input")
        ->type_name("FILE")
        ->required();
    addsummaryoptions(*summarize, v.summary);
    return summarize;
}

CLI::App *addcompare(CLI::App &app, Values &v)
{
    CLI::App *compare = app.add_subcommand(
        "compare", "Compare two calibrations: which nodes changed beyond the common change of "
                   "their CPU model. Either file may be - for standard input.");
    compare
        ->add_option("--change-percent", v.compare.changepercent,
                     "A node changed when its change differs from the common change of its CPU "
                     "model by more than P % (default 5)")
        ->type_name("P")
        ->check(CLI::Validator(plainpercent, "P"));
    addforms(*compare, v.compare, "comparison", "the change of each node beyond its CPU model's");
    compare->add_option("old", v.oldfile, "The earlier calibration's report lines")
        ->type_name("OLD")
        ->required();
    compare->add_option("new", v.newfile, "The later calibration's report lines")
        ->type_name("NEW")
        ->required();
    return compare;
}

// knowncommand tells whether the first word names a command, or is an option.
bool knowncommand(const char *word)
{
    return word[0] == '-' || std::strcmp(word, "run") == 0 || std::strcmp(word, "summarize") == 0 ||
           std::strcmp(word, "compare") == 0;
}

int fleetmain(int argc, char **argv)
{
    // What follows the first "--" is for speedgauge-report, untouched.
    std::vector<std::string> reportargs;
    int ours = argc;
    for (int i = 1; i < argc; i++) {
        if (std::strcmp(argv[i], "--") == 0) {
            ours = i;
            reportargs.assign(argv + i + 1, argv + argc);
            break;
        }
    }
    if (ours > 1 && !knowncommand(argv[1])) {
        complain(std::string("unknown command '") + argv[1] +
                 "': the commands are run, summarize and compare");
        return USAGE;
    }

    CLI::App app{"Calibrates every node of a Slurm cluster with speedgauge-report and "
                 "summarises the lines: each node's allowance, how alike the nodes are, the "
                 "slow nodes and the failed ones; or compares two calibrations.",
                 PROGRAM};
    app.require_subcommand(1);
    app.footer("Exit status: 0 every node reported the standard work (compare: no node "
               "changed), 1 a node or line failed or a step could not be done, 2 a usage error, "
               "4 (compare) a node changed.");
    Values v;
    const CLI::App *run = addrun(app, v);
    addsummarize(app, v);
    const CLI::App *compare = addcompare(app, v);
    try {
        app.parse(ours, argv);
    } catch (const CLI::CallForHelp &) {
        return writeout(app.help()) ? EXIT_SUCCESS : EXIT_FAILURE;
    } catch (const CLI::ParseError &e) {
        if (e.get_exit_code() == 0)
            return writeout(app.help(e.get_name() == "run" ? "run" : "")) ? EXIT_SUCCESS
                                                                          : EXIT_FAILURE;
        complain(e.what());
        std::fprintf(stderr, "Run '%s --help' for the usage.\n", PROGRAM);
        return USAGE;
    }
    if (!reportargs.empty() && !run->parsed()) {
        complain("options after -- are for run only");
        return USAGE;
    }
    if (run->parsed()) {
        v.run.reportargs = reportargs;
        return runcommand(v.run, v.request, v.runsummary);
    }
    if (compare->parsed())
        return comparecommand(v.oldfile, v.newfile, v.compare);
    return summarizecommand(v.files, v.summary);
}

}  // namespace

int main(int argc, char **argv)
{
    holdclosed();
    // A closed pipe is then a failed write, told as such; the programs this
    // one starts get the default back.
    const speedgauge::stops::Ignoring pipes(SIGPIPE);
    try {
        return fleetmain(argc, argv);
    } catch (const std::bad_alloc &) {
        complain("out of memory");
        return EXIT_FAILURE;
    } catch (const std::exception &e) {
        complain(e.what());
        return EXIT_FAILURE;
    }
}
