// speedgauge-report: solves one opening with the calibration engine, table
// and clock as many times as asked, and reports the value, the work, the
// figures of each run with the machine and the conditions they ran under,
// and the allowance for the median time, as text or as JSON.
//
// main parses the options, calls the parts in order and maps their outcomes
// to exit statuses: 0 done, 1 failure, 2 usage error, 3 not the standard
// work; a stop signal that ended the copies ends it by that signal.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "app/calibration.hpp"
#include "common/build.hpp"
#include "common/display.hpp"
#include "process/stops.hpp"
#include "report/copies.hpp"
#include "report/json.hpp"
#include "report/opening.hpp"
#include "report/options.hpp"
#include "report/report.hpp"
#include "report/text.hpp"
#include "transtable/transtable.hpp"

namespace {

using namespace speedgauge;

// progress rewrites one terminal line; the trailing blanks of the clearing
// call cover the longest "run N of N".
void progress(int run, int runs)
{
    if (run <= runs)
        std::fprintf(stderr, "\rrun %d of %d", run, runs);
    else
        std::fprintf(stderr, "\r%20s\r", "");
    std::fflush(stderr);
}

// complain writes message on standard error as a terminal may show it: it
// can hold outside text, an option's value or what a copy said.
void complain(const std::string &message)
{
    std::fprintf(stderr, "%s: %s\n", report::PROGRAM, display::visible(message).c_str());
}

int usageerror(const std::string &why)
{
    complain(why);
    std::fprintf(stderr, "Run '%s --help' for the usage.\n", report::PROGRAM);
    return 2;
}

// fillcontext fills in what a report records besides its runs.
void fillcontext(report::Report &result, const std::string &opening,
                 const std::vector<int> &allowed, const Build &build, std::optional<int> cpu)
{
    result.opening = opening;
    result.benchmark = report::setopening(opening);
    result.machine = report::readmachine(
        "", report::readidentity(),
        allowed.empty() ? std::nullopt : std::optional<int>(static_cast<int>(allowed.size())),
        cpu ? *cpu : (allowed.empty() ? 0 : allowed.front()));
    result.build = build;
    result.scheduler =
        report::readscheduler([](const char *name) -> const char * { return std::getenv(name); });
    result.conditions = report::readconditions("", cpu);
}

// writereport concludes and writes the report, and gives the exit status.
int writereport(report::Report &result, bool json)
{
    result.measured = static_cast<std::int64_t>(std::time(nullptr));
    report::conclude(result);
    if (!writeresult(stdout, json ? report::formatjson(result) : report::formattext(result),
                     report::PROGRAM))
        return EXIT_FAILURE;
    const report::Verdict verdict = report::verdict(result);
    if (!verdict.message.empty())
        complain(verdict.message);
    return verdict.status;
}

// reportcopies runs the copies on cpus and reports on them.
stops::Outcome reportcopies(const std::string &opening, int runs, bool json,
                            const std::vector<int> &allowed, const Build &build,
                            const std::vector<int> &cpus)
{
    const std::string memory =
        report::memoryfault(cpus.size(), report::readmeminfo("", "MemAvailable"));
    if (!memory.empty()) {
        // What the machine has free now is no fault of the command line.
        complain("--copies: " + memory);
        return EXIT_FAILURE;
    }
    report::Report result{};
    fillcontext(result, opening, allowed, build, std::nullopt);
    const bool showprogress = runs > 1 && isatty(STDERR_FILENO) == 1;
    const report::CopiesOutcome outcome = report::runcopies(opening, cpus, runs, [&](int run) {
        if (showprogress)
            progress(run, runs);
    });
    if (showprogress)
        progress(runs + 1, runs);
    if (outcome.status > 128) {
        const int signal = outcome.status - 128;
        complain("stopped by signal " + std::to_string(signal) + " (" + strsignal(signal) +
                 "); the copies are stopped");
        return stops::Outcome::stopped(signal);
    }
    if (outcome.status != 0) {
        complain(outcome.message + "; the other copies are stopped");
        return outcome.status;
    }
    result.cpus = cpus;
    result.copies = outcome.runs;
    for (const auto &run : outcome.runs)
        result.runs.push_back(run[report::slowestcopy(run)].run);
    return writereport(result, json);
}

// MAX_CHECKED_CPUS is as many CPUs as a check allows the options to name.
constexpr int MAX_CHECKED_CPUS = 1 << 16;

// Asked is what the command line asks for.
struct Asked {
    int runs = 1;
    std::string opening = BENCHMARK_OPENING;
    bool json = false;
    std::string cpulist;
    std::vector<int> cpus;
    int copies = 1;
    bool withcopies = false;
    bool check = false;
    std::string buildidof;
};

// addoptions puts the report's options into app.
void addoptions(CLI::App &app, Asked &asked, const std::vector<int> &allowed, const Build &build)
{
    app.add_option("--runs", asked.runs, "Number of solves, 1 to 100 (default 1)")
        ->type_name("N")
        ->transform(CLI::Validator(report::runsfault, "", "runs"));
    app.add_option("--opening", asked.opening,
                   "Moves from the empty board as column digits 1 to 7 (default the benchmark, " +
                       std::string(BENCHMARK_OPENING) + ")")
        ->type_name("MOVES")
        ->check(CLI::Validator(report::openingfault, "", "opening"));
    app.add_option("--copies", asked.copies,
                   "Run N copies at once, each a process with its own table pinned to a CPU of "
                   "its own, 1 to the CPUs this process may use")
        ->type_name("N")
        ->transform(CLI::Validator(
            [&allowed](std::string &value) {
                return report::copiesfault(value, static_cast<int>(allowed.size()));
            },
            "", "copies"));
    app.add_option("--cpu", asked.cpulist,
                   "Run on this CPU only; with --copies N, a list of N CPUs such as 0-3,8, one "
                   "for each copy")
        ->type_name("LIST")
        ->check(CLI::Validator(
            [&allowed, &asked](std::string &value) {
                return report::cpusfault(value, allowed, asked.cpus);
            },
            "", "cpu"));
    app.add_flag("--json", asked.json, "Print one JSON object instead of text")
        ->disable_flag_override();
    app.add_flag("--check", asked.check,
                 "Check the options and exit, 0 when they are right and 2 when not, as on a "
                 "machine with as many CPUs as they name (speedgauge-fleet checks its report "
                 "options so before it queues a job)")
        ->disable_flag_override();
    app.add_option("--build-id-of", asked.buildidof,
                   "Print the build id of the program PROGRAM (speedgauge, say) from its file, "
                   "without running it, and exit")
        ->option_text("PROGRAM");
    app.set_version_flag("--version", versiontext(report::PROGRAM, build),
                         "Print the version and the build id, and exit");
    app.footer("Exit status: 0 done, 1 failure, 2 usage error, 3 the benchmark did not do the "
               "standard work, 129, 130 or 143 stopped by SIGHUP, SIGINT or SIGTERM while copies "
               "ran.");
}

// parse reads the command line into asked; it returns the status to end
// with, or none to go on.
std::optional<int> parse(int argc, char **argv, Asked &asked, const std::vector<int> &allowed,
                         const Build &build)
{
    CLI::App app{"Solves an opening with the calibration engine and reports the value, the work "
                 "(table stores), the time of each run in user CPU milliseconds with the machine "
                 "and the conditions it ran under, and the allowance for the median time.",
                 report::PROGRAM};
    addoptions(app, asked, allowed, build);
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp &) {
        return writeresult(stdout, app.help(), report::PROGRAM) ? EXIT_SUCCESS : EXIT_FAILURE;
    } catch (const CLI::CallForVersion &e) {
        return writeresult(stdout, e.what(), report::PROGRAM) ? EXIT_SUCCESS : EXIT_FAILURE;
    } catch (const CLI::ParseError &e) {
        // CLI11 calls a value given to the flag a "flag override".
        return usageerror(std::string(e.what()) ==
                                  CLI::ArgumentMismatch::FlagOverride("json").what()
                              ? "--json takes no value"
                              : e.what());
    }
    asked.withcopies = app.count("--copies") > 0;
    const std::size_t named = asked.cpus.size();
    const auto copies = static_cast<std::size_t>(asked.copies);
    if (named > copies || (asked.withcopies && named != 0 && named != copies))
        return usageerror("--cpu: " + std::to_string(named) + (named == 1 ? " CPU" : " CPUs") +
                          " named for " + std::to_string(asked.copies) +
                          (asked.copies == 1 ? " copy" : " copies"));
    return std::nullopt;
}

// reportruns runs the solves in this process, pinned to cpu when there is
// one, and reports on them.
int reportruns(const Asked &asked, const std::vector<int> &allowed, const Build &build)
{
    const std::optional<int> cpu =
        asked.cpus.empty() ? std::nullopt : std::optional<int>(asked.cpus.front());
    // Pinned first, so that the table's memory is local to the CPU.
    if (cpu && !report::pin(*cpu)) {
        complain("cannot pin to CPU " + std::to_string(*cpu) + ": " + std::strerror(errno));
        return EXIT_FAILURE;
    }
    trans_init(report::PROGRAM);

    report::Report result{};
    fillcontext(result, asked.opening, allowed, build, cpu);

    const report::Clocks clocks = report::thisprocess(cpu);
    const bool showprogress = asked.runs > 1 && isatty(STDERR_FILENO) == 1;
    for (int run = 1; run <= asked.runs; run++) {
        if (showprogress)
            progress(run, asked.runs);
        result.runs.push_back(report::measure(asked.opening, clocks));
    }
    if (showprogress)
        progress(asked.runs + 1, asked.runs);
    return writereport(result, asked.json);
}

// runreport parses the command line, runs the solves and writes the result; it
// returns the outcome.
stops::Outcome runreport(int argc, char **argv)
{
    // A check is for other machines: any CPU they may have is allowed.
    const bool checking = std::find_if(argv + 1, argv + argc, [](const char *a) {
                              return std::strcmp(a, "--check") == 0;
                          }) != argv + argc;
    std::vector<int> allowed;
    if (checking)
        for (int cpu = 0; cpu < MAX_CHECKED_CPUS; cpu++)
            allowed.push_back(cpu);
    else
        allowed = report::allowedcpus();
    const Build build = thisbuild();
    Asked asked;
    if (const auto status = parse(argc, argv, asked, allowed, build))
        return *status;
    if (asked.check)
        return EXIT_SUCCESS;
    if (!asked.buildidof.empty()) {
        const FileBuildId found = filebuildid(asked.buildidof);
        if (!found.id) {
            complain(asked.buildidof + ": " + found.fault);
            return EXIT_FAILURE;
        }
        return writeresult(stdout, "build id " + *found.id + "\n", report::PROGRAM) ? EXIT_SUCCESS
                                                                                    : EXIT_FAILURE;
    }
    if (asked.withcopies)
        return reportcopies(
            asked.opening, asked.runs, asked.json, allowed, build,
            asked.cpus.empty() ? report::spreadcpus(allowed, static_cast<std::size_t>(asked.copies))
                               : asked.cpus);
    return reportruns(asked, allowed, build);
}

}  // namespace

int main(int argc, char **argv)
{
    try {
        return stops::exitstatus(runreport(argc, argv));
    } catch (const std::exception &e) {
        complain(e.what());
        return EXIT_FAILURE;
    }
}
