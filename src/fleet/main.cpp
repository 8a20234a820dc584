// speedgauge-fleet: runs speedgauge-report on every node of a Slurm cluster
// at once and summarises the lines, or summarises lines gathered otherwise,
// or compares two calibrations. main parses the command line, calls the
// fleet's parts and maps what they found to the exit status: 0 all nodes
// reported the standard work (compare: no node changed), 1 a node or line
// failed or a step could not be done, 2 a usage error, 4 (compare) a node
// changed.
#include <fcntl.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "common/display.hpp"
#include "common/numbers.hpp"
#include "fleet/compare.hpp"
#include "fleet/compareformats.hpp"
#include "fleet/compareplot.hpp"
#include "fleet/formats.hpp"
#include "fleet/plot.hpp"
#include "fleet/reading.hpp"
#include "fleet/rules.hpp"
#include "fleet/srun.hpp"

namespace {

using namespace speedgauge::fleet;
namespace display = speedgauge::display;

constexpr const char *PROGRAM = "speedgauge-fleet";
constexpr int USAGE = 2;

// complain writes a message to standard error. Messages hold text from
// outside (file names, option values, what srun said), so the whole of one
// is shown visible: no control character reaches the terminal.
void complain(const std::string &message)
{
    std::fprintf(stderr, "%s: %s\n", PROGRAM, speedgauge::display::visible(message).c_str());
}

// writeout writes text to standard output. A reader that has gone gives
// EPIPE here, since SIGPIPE is ignored (see main), and that is a failure
// with a message, as in speedgauge-report.
bool writeout(const std::string &text)
{
    errno = 0;
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() ||
        std::fflush(stdout) != 0) {
        complain(std::string("cannot write the result: ") +
                 (errno != 0 ? std::strerror(errno) : "output error"));
        return false;
    }
    return true;
}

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

// The forms of the output, for summarize, run and compare.
struct Forms {
    bool json = false;
    bool csv = false;
    bool markdown = false;
    std::string plot;

    Format format() const
    {
        if (json)
            return Format::json;
        if (csv)
            return Format::csv;
        if (markdown)
            return Format::markdown;
        return Format::text;
    }
};

// MAX_SLOW_PERCENT: ten times a model's median is as far as slowness (or,
// for compare, a change) is told.
constexpr double MAX_SLOW_PERCENT = 1000.0;

// plainpercent is "" when value is a plain decimal number (digits, with
// digits after a point or not) from 0 to MAX_SLOW_PERCENT, else why not. The
// number parsers would also take nan, inf, hexadecimal and exponents.
std::string plainpercent(const std::string &value)
{
    std::string why = "'" + value + "' is not a plain decimal number from 0 to " +
                      std::to_string(static_cast<int>(MAX_SLOW_PERCENT)) + " (such as 10 or 2.5)";
    const std::size_t point = value.find('.');
    const std::string whole = value.substr(0, point);
    const std::string fraction = point == std::string::npos ? "0" : value.substr(point + 1);
    const auto digits = [](const std::string &part) {
        return !part.empty() && part.find_first_not_of("0123456789") == std::string::npos;
    };
    if (!digits(whole) || !digits(fraction))
        return why;
    return std::strtod(value.c_str(), nullptr) <= MAX_SLOW_PERCENT ? "" : why;
}

struct SummaryOptions : Forms {
    double slowpercent = DEFAULT_SLOW_PERCENT;
};

struct CompareOptions : Forms {
    double changepercent = DEFAULT_CHANGE_PERCENT;
};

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

// present prints the summary and draws the plot; it returns the status.
int present(const Summary &summary, const SummaryOptions &o)
{
    int result = status(summary);
    if (!writeout(format(summary, o.format())))
        result = EXIT_FAILURE;
    if (!o.plot.empty()) {
        if (const std::string fault = drawplot(summary, o.plot); !fault.empty()) {
            complain("no plot: " + fault);
            result = EXIT_FAILURE;
        }
    }
    return result;
}

// checkplot finds what would stop the plot before the nodes are run.
std::string checkplot(const std::string &plot)
{
    if (plot.empty())
        return "";
    if (!plotkind(plot))
        return "--plot: the name must end in .svg or .png: " + plot;
    if (access(plot.c_str(), F_OK) == 0)
        return "--plot: " + plot + " exists already; it is not overwritten";
    return "";
}

// besideme is the program of that name in this program's own folder.
std::string besideme(const std::string &name)
{
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return name;
    std::string path(self, static_cast<std::size_t>(n));
    return path.substr(0, path.rfind('/') + 1) + name;
}

// newrawfile makes the raw file, never over another: FILE as given, or a
// name with the date and time, and -2, -3... when that is taken.
int newrawfile(std::string &name)
{
    if (!name.empty())
        return open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    char stamp[32];
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    for (int n = 1; n < 1000; n++) {
        name =
            std::string(PROGRAM) + "-" + stamp + (n == 1 ? "" : "-" + std::to_string(n)) + ".jsonl";
        const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

// RunRequest is what run was asked beyond the srun options.
struct RunRequest {
    std::string output;
    std::optional<double> waitminutes;  // --wait
    bool all = false;                   // --all
};

std::string nodestate(const NodeState &n)
{
    return display::visible(n.node) + " " + display::visible(n.state) +
           (n.reason.empty() ? "" : " (" + display::visible(n.reason) + ")");
}

// unavailable names the nodes that Slurm cannot run on now, of the
// partition or of the node list asked for.
std::string unavailable(const RunOptions &options)
{
    std::string fault;
    const auto nodes = sinfonodes(options.partition, options.nodelist, fault);
    if (!nodes)
        return "sinfo could not say which nodes are unavailable: " + fault;
    std::string list;
    for (const NodeState &n : *nodes)
        if (!usable(n))
            list += (list.empty() ? "" : ", ") + nodestate(n);
    return list.empty() ? "sinfo shows no node unavailable" : "unavailable: " + list;
}

// minutes shows a number of minutes as given: "1", "0.25".
std::string minutes(double value)
{
    std::string text = speedgauge::fixed(value, 2);
    while (text.back() == '0')
        text.pop_back();
    if (text.back() == '.')
        text.pop_back();
    return text;
}

// endedbysignal tells whether a task that ended so ended by the time limit.
bool endedbysignal(const std::string &how)
{
    return how == "Terminated" || how == "Killed" || how.rfind("Killed", 0) == 0 ||
           how.rfind("Cancelled", 0) == 0 || how.rfind("Terminated", 0) == 0;
}

int runfleet(RunOptions options, RunRequest request, const SummaryOptions &summaryoptions)
{
    if (request.all && (options.nodes || options.nodelist)) {
        complain("--all takes every node: it goes with neither --nodes nor --nodelist");
        return USAGE;
    }
    if (!request.all && !options.nodes && !options.nodelist) {
        const char *job = std::getenv("SLURM_JOB_ID");
        if (job == nullptr || *job == '\0') {
            complain("say which nodes: --nodes N, --nodelist LIST or --all (inside an "
                     "allocation, all of its nodes are the default)");
            return USAGE;
        }
    }
    if (const std::string fault = checkplot(summaryoptions.plot); !fault.empty()) {
        complain(fault);
        return plotkind(summaryoptions.plot) ? EXIT_FAILURE : USAGE;
    }
    if (options.report.empty())
        options.report = besideme("speedgauge-report");
    if (access(options.report.c_str(), X_OK) != 0) {
        complain("cannot run the report program " + options.report + ": " + std::strerror(errno) +
                 " (name it with --report)");
        return EXIT_FAILURE;
    }
    if (options.timelimit == 0)
        options.timelimit = defaulttimelimit(options.reportargs);

    std::vector<NodeState> notcalibrated;
    if (request.all) {
        std::string fault;
        const auto nodes = sinfonodes(options.partition, std::nullopt, fault);
        if (!nodes) {
            complain("--all: cannot ask Slurm for the nodes: " + fault);
            return EXIT_FAILURE;
        }
        std::string list;
        int count = 0;
        for (const NodeState &n : *nodes) {
            if (usable(n)) {
                list += (list.empty() ? "" : ",") + n.node;
                count++;
            } else {
                notcalibrated.push_back(n);
            }
        }
        if (count == 0) {
            complain("--all: no node" +
                     (options.partition ? " of partition " + display::visible(*options.partition)
                                        : std::string()) +
                     " can run now; " + unavailable(options));
            return EXIT_FAILURE;
        }
        options.nodelist = list;
        options.nodes = count;
    }

    const int raw = newrawfile(request.output);
    if (raw < 0) {
        complain("cannot make the raw file " + request.output + ": " + std::strerror(errno));
        return EXIT_FAILURE;
    }
    const std::string &output = request.output;
    Collector collector(raw, output);
    for (const NodeState &n : notcalibrated)
        collector.writeraw(absenttext(n.node, n.state, n.reason));
    Watch watch;
    if (request.waitminutes)
        watch.wait = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::duration<double, std::ratio<60>>(*request.waitminutes));
    watch.progress = isatty(STDERR_FILENO) == 1;
    watch.timelimit = options.timelimit;
    const SrunRun s = runsrun(srunargv(options), collector, watch);
    const std::string job = collector.job ? "job " + std::to_string(*collector.job) : "the job";
    const std::string cancelled =
        collector.job ? job + " is cancelled" : "srun is stopped before Slurm gave it a job";

    auto norun = [&](const std::string &message) {
        complain(message);
        close(raw);
        if (collector.lines() == 0)
            unlink(output.c_str());
        return EXIT_FAILURE;
    };
    if (!s.started)
        return norun(s.fault);
    if (s.stopsignal != 0) {
        close(raw);
        complain("stopped by signal " + std::to_string(s.stopsignal) + "; " + cancelled +
                 "; the lines the nodes gave so far are in " + output);
        return 128 + s.stopsignal;
    }
    if (!s.never.empty())
        return norun("Slurm can never run this request (" + job +
                     " pending: " + display::visible(s.never) + "); it is cancelled");
    if (s.waitedout)
        return norun("gave up after waiting " + minutes(*request.waitminutes) + " min for " + job +
                     " (" + display::visible(s.reason) + "); it is cancelled; " +
                     unavailable(options));
    if (s.status != 0 && collector.lines() == 0 && collector.news.ends.empty())
        return norun("srun failed (status " + std::to_string(s.status) + ")" +
                     (collector.lastsrunerror.empty()
                          ? ""
                          : ": " + display::visible(collector.lastsrunerror)));

    // The nodes of tasks that srun did not name, from the job's node list:
    // one task a node, in the order of the list.
    TaskNews &news = collector.news;
    if (static_cast<int>(news.nodes.size()) < collector.nodecount && !collector.nodelist.empty())
        if (const auto names = hostnames(collector.nodelist))
            for (std::size_t t = 0; t < names->size(); t++)
                news.nodes.emplace(static_cast<int>(t), (*names)[t]);
    const std::string timedout = "timed out after " + std::to_string(options.timelimit) + " min (";
    if (collector.timelimit)
        for (auto &[task, how] : news.ends)
            if (collector.reported.count(task) == 0 && endedbysignal(how)) {
                how.insert(0, timedout);
                how += ")";
            }
    for (const Failed &f : nolines(collector.nodecount, news))
        collector.writeraw(nolinetext(f.node, std::stoi(f.where.substr(5)), f.reason));

    int result = EXIT_SUCCESS;
    const bool closed = close(raw) == 0;
    if (!collector.fault.empty() || !closed) {
        complain(collector.fault.empty() ? "cannot write " + output + ": " + std::strerror(errno)
                                         : collector.fault);
        result = EXIT_FAILURE;
    }
    const Summary summary = summarize(collector.entries, {}, summaryoptions.slowpercent);
    std::fprintf(stderr, "%s: the nodes' lines are in %s\n", PROGRAM,
                 speedgauge::display::visible(output).c_str());
    return std::max(result, present(summary, summaryoptions));
}

// readinput reads the lines of file, or of standard input for "-", after
// those in entries; it says so and returns false when it cannot.
bool readinput(const std::string &file, std::vector<Entry> &entries)
{
    const bool standardinput = file == "-";
    const int fd = standardinput ? STDIN_FILENO : open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        complain("cannot read " + file + ": " + std::strerror(errno));
        return false;
    }
    // A file that fails part-way is left out whole: its last line read may
    // be cut short.
    bool read = true;
    try {
        std::vector<Entry> lines = readlines(fd, file);
        entries.insert(entries.end(), std::make_move_iterator(lines.begin()),
                       std::make_move_iterator(lines.end()));
    } catch (const ReadError &e) {
        complain(e.what());
        read = false;
    }
    if (!standardinput)
        close(fd);
    return read;
}

int summarizefiles(const std::vector<std::string> &files, const SummaryOptions &o)
{
    if (const std::string fault = checkplot(o.plot); !fault.empty()) {
        complain(fault);
        return plotkind(o.plot) ? EXIT_FAILURE : USAGE;
    }
    int result = EXIT_SUCCESS;
    std::vector<Entry> entries;
    for (const std::string &file : files)
        if (!readinput(file, entries))
            result = EXIT_FAILURE;
    return std::max(result, present(summarize(entries, {}, o.slowpercent), o));
}

int comparefiles(const std::string &oldfile, const std::string &newfile, const CompareOptions &o)
{
    if (oldfile == "-" && newfile == "-") {
        complain("only one of OLD and NEW can be - (standard input)");
        return USAGE;
    }
    if (const std::string fault = checkplot(o.plot); !fault.empty()) {
        complain(fault);
        return plotkind(o.plot) ? EXIT_FAILURE : USAGE;
    }
    std::vector<Entry> old, now;
    bool oldread = false, newread = false;
    together([&] { oldread = readinput(oldfile, old); },
             [&] { newread = readinput(newfile, now); });
    if (!oldread || !newread)
        return EXIT_FAILURE;
    const Comparison c = compare(old, now, o.changepercent);
    int result = status(c);
    if (!writeout(format(c, o.format())))
        result = EXIT_FAILURE;
    if (!o.plot.empty()) {
        if (const std::string fault = drawcompareplot(c, o.plot); !fault.empty()) {
            complain("no plot: " + fault);
            result = EXIT_FAILURE;
        }
    }
    return result;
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

    if (ours > 1 && argv[1][0] != '-' && std::strcmp(argv[1], "run") != 0 &&
        std::strcmp(argv[1], "summarize") != 0 && std::strcmp(argv[1], "compare") != 0) {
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

    RunOptions run;
    RunRequest request;
    SummaryOptions runsummary;
    CLI::App *runcommand = app.add_subcommand(
        "run", "Run speedgauge-report --json on every node through srun, keep the lines, and "
               "summarise them. Options after -- go to speedgauge-report.");
    runcommand->add_option("--partition", run.partition, "The Slurm partition")->type_name("P");
    auto *nodes = runcommand->add_option("--nodes", run.nodes, "Run on N nodes")
                      ->type_name("N")
                      ->check(CLI::Range(1, 100000));
    runcommand->add_option("--nodelist", run.nodelist, "Run on these nodes (a Slurm host list)")
        ->type_name("LIST")
        ->excludes(nodes);
    runcommand->add_flag("--all", request.all,
                         "Run on every node of the partition (or of the cluster) that Slurm can "
                         "run on now, and list the others as not calibrated");
    runcommand
        ->add_option("--time-limit", run.timelimit,
                     "The job's time limit in minutes, which Slurm enforces (default 5 + 10 for "
                     "each run of each copy)")
        ->type_name("MINUTES")
        ->check(CLI::Range(1, 1000000));
    runcommand
        ->add_option("--wait", request.waitminutes,
                     "Wait at most this long for Slurm to start the job, then cancel it and "
                     "name the unavailable nodes (default: as long as it takes)")
        ->type_name("MINUTES")
        ->check(CLI::Range(0.0, 1000000.0));
    runcommand
        ->add_option("--output", request.output,
                     "Write the nodes' lines to this new FILE (default "
                     "speedgauge-fleet-DATE-TIME.jsonl here)")
        ->type_name("FILE");
    runcommand->add_flag("--broadcast", run.broadcast,
                         "Have Slurm copy the report program to each node first (srun --bcast)");
    runcommand
        ->add_option("--report", run.report,
                     "The report program (default speedgauge-report beside this program)")
        ->type_name("PROGRAM");
    addsummaryoptions(*runcommand, runsummary);

    std::vector<std::string> files;
    SummaryOptions summaryoptions;
    CLI::App *summarizecommand = app.add_subcommand(
        "summarize", "Summarise report lines from files, or from standard input for -");
    summarizecommand->add_option("files", files, "Files of report lines, - for standard input")
        ->type_name("FILE")
        ->required();
    addsummaryoptions(*summarizecommand, summaryoptions);

    std::string oldfile, newfile;
    CompareOptions compareoptions;
    CLI::App *comparecommand = app.add_subcommand(
        "compare", "Compare two calibrations: which nodes changed beyond the common change of "
                   "their CPU model. Either file may be - for standard input.");
    comparecommand
        ->add_option("--change-percent", compareoptions.changepercent,
                     "A node changed when its change differs from the common change of its CPU "
                     "model by more than P % (default 5)")
        ->type_name("P")
        ->check(CLI::Validator(plainpercent, "P"));
    addforms(*comparecommand, compareoptions, "comparison",
             "the change of each node beyond its CPU model's");
    comparecommand->add_option("old", oldfile, "The earlier calibration's report lines")
        ->type_name("OLD")
        ->required();
    comparecommand->add_option("new", newfile, "The later calibration's report lines")
        ->type_name("NEW")
        ->required();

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
    if (!reportargs.empty() && !runcommand->parsed()) {
        complain("options after -- are for run only");
        return USAGE;
    }
    if (runcommand->parsed()) {
        run.reportargs = reportargs;
        return runfleet(run, request, runsummary);
    }
    if (comparecommand->parsed())
        return comparefiles(oldfile, newfile, compareoptions);
    return summarizefiles(files, summaryoptions);
}

}  // namespace

int main(int argc, char **argv)
{
    holdclosed();
    // A closed pipe is then a failed write, told as such; the programs this
    // one starts get the default back (spawn).
    std::signal(SIGPIPE, SIG_IGN);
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
