// speedgauge-report: solves one opening with the calibration engine, table
// and clock as many times as asked, and reports the value, the work, the time
// of each run and the allowance for the median time, as text or as JSON.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "app/calibration.hpp"
#include "report/report.hpp"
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

// runreport parses the command line, runs the solves and writes the result; it
// returns the exit status.
int runreport(int argc, char **argv)
{
    int runs = 1;
    std::string opening = BENCHMARK_OPENING;
    bool json = false;

    CLI::App app{"Solves an opening with the calibration engine and reports the value, the work "
                 "(table stores), the time of each run in user CPU milliseconds and the "
                 "allowance for the median time.",
                 report::PROGRAM};
    app.add_option("--runs", runs, "Number of solves, 1 to 100 (default 1)")
        ->type_name("N")
        ->transform(CLI::Validator(report::runsfault, "", "runs"));
    app.add_option("--opening", opening,
                   "Moves from the empty board as column digits 1 to 7 (default the benchmark, " +
                       std::string(BENCHMARK_OPENING) + ")")
        ->type_name("MOVES")
        ->check(CLI::Validator(report::openingfault, "", "opening"));
    app.add_flag("--json", json, "Print one JSON object instead of text")->disable_flag_override();
    app.footer("Exit status: 0 done, 1 failure, 2 usage error, 3 the benchmark did not do the "
               "standard work.");
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp &) {
        return writeresult(stdout, app.help(), report::PROGRAM) ? EXIT_SUCCESS : EXIT_FAILURE;
    } catch (const CLI::ParseError &e) {
        // CLI11 calls a value given to the flag a "flag override".
        const std::string why =
            std::string(e.what()) == CLI::ArgumentMismatch::FlagOverride("json").what()
                ? "--json takes no value"
                : e.what();
        std::fprintf(stderr, "%s: %s\nRun '%s --help' for the usage.\n", report::PROGRAM,
                     why.c_str(), report::PROGRAM);
        return 2;
    }

    trans_init(report::PROGRAM);
    // Setting the board up tells whether it is the benchmark; each run sets it up afresh.
    report::Report result{opening, report::setopening(opening), {}};
    const bool showprogress = runs > 1 && isatty(STDERR_FILENO) == 1;
    for (int run = 1; run <= runs; run++) {
        if (showprogress)
            progress(run, runs);
        result.runs.push_back(report::measure(opening));
    }
    if (showprogress)
        progress(runs + 1, runs);

    if (!writeresult(stdout, json ? report::formatjson(result) : report::formattext(result),
                     report::PROGRAM))
        return EXIT_FAILURE;
    const report::Verdict verdict = report::verdict(result);
    if (!verdict.message.empty())
        std::fprintf(stderr, "%s: %s\n", report::PROGRAM, verdict.message.c_str());
    return verdict.status;
}

}  // namespace

int main(int argc, char **argv)
{
    try {
        return runreport(argc, argv);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s: %s\n", speedgauge::report::PROGRAM, e.what());
        return EXIT_FAILURE;
    }
}
