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
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "common/build.hpp"
#include "common/numbers.hpp"
#include "fleet/commands/commands.hpp"
#include "fleet/commands/common.hpp"
#include "fleet/commands/engines.hpp"
#include "fleet/commands/run.hpp"
#include "fleet/run/report.hpp"
#include "process/stops.hpp"

namespace {

using namespace speedgauge::fleet;

// HelpFormatter writes each option as the manual does, with the name of its
// value and nothing more: the ranges, exclusions and groups are said in
// words, in the options' own descriptions and their groups' titles.
class HelpFormatter : public CLI::Formatter {
  public:
    // The text set with option_text is the one thing shown after an option's name; CLI11's own
    // version, for an option without such text, would write out its type, default, needs and
    // excludes. An option added without option_text therefore shows its bare name, which suits
    // flags but hides that a value is expected, so each option with a value needs one.
    std::string make_option_opts(const CLI::Option *option) const override
    {
        const std::string &value = option->get_option_text();
        return value.empty() ? "" : " " + value;
    }
};

// MAX_SLOW_PERCENT: ten times a model's median is as far as slowness (or,
// for compare, a change) is told.
constexpr double MAX_SLOW_PERCENT = 1000.0;

// MAX_WAIT_MINUTES bounds --wait: about two years is as long as anyone waits.
constexpr double MAX_WAIT_MINUTES = 1000000.0;

// MAX_LIMIT_SECONDS bounds --limit: about thirty years of CPU time.
constexpr double MAX_LIMIT_SECONDS = 1e9;

// decimalcheck checks an option's value: a plain decimal number (digits,
// with digits after a point or not) from 0 to max; what names what it
// counts ("" or "of minutes "), and examples what it may look like.
CLI::Validator decimalcheck(double max, const std::string &what, const std::string &examples,
                            const std::string &name)
{
    // The lambda copies max, what and examples, because CLI11 runs it during the parse, long after
    // this call has returned. An empty string returned means the value passes; any other string is
    // the message of the parse error.
    return CLI::Validator(
        [=](const std::string &value) -> std::string {
            const auto number = speedgauge::plaindecimal(value);
            // The upper end is included: with a max of 1000, "1000" passes and "1000.5" does not.
            // Only the upper end is compared here, so the lower one rests on plaindecimal giving
            // no number for text with a sign.
            if (number && *number <= max)
                return "";
            // what is put straight before "from", so it is either empty or ends in a space. For
            // --wait, "abc" gives "'abc' is not a plain decimal number of minutes from 0 to
            // 1000000 (such as 10 or 0.5)". The cast to long keeps std::to_string from writing
            // 1000000.000000, and so max has to be a whole number for the message to be exact.
            return "'" + value + "' is not a plain decimal number " + what + "from 0 to " +
                   std::to_string(static_cast<long>(max)) + " (such as " + examples + ")";
        },
        name);
}

// Both --slow-percent and --change-percent take their check from here, so a change of the bound
// reaches run, summarize, compare and limits together. Their descriptions state the range 0 to
// 1000 in words and have to be changed with it.
CLI::Validator plainpercent()
{
    return decimalcheck(MAX_SLOW_PERCENT, "", "10 or 2.5", "P");
}

// wholeoption reads the value of an option that is a whole number from low
// to high, in plain decimal digits, and hands it to set.
CLI::Option *wholeoption(CLI::App &command, const std::string &name,
                         const std::function<void(int)> &set, int low, int high,
                         const std::string &description)
{
    // low and high are cast to unsigned for the comparison, so neither may be negative: a low of
    // -1 would turn into a huge number and refuse every value.
    const auto check = [low, high](const std::string &value) -> std::string {
        // high goes to wholedecimal as its bound, and low is compared afterwards. With --nodes,
        // whose range is 1 to 100000, "0" is read as a number but fails the second test.
        const auto n = speedgauge::wholedecimal(value, static_cast<std::uint64_t>(high));
        if (n && *n >= static_cast<std::uint64_t>(low))
            return "";
        return "'" + value + "' is not a whole number from " + std::to_string(low) + " to " +
               std::to_string(high);
    };
    // CLI11 runs the check before the callback, so the callback reads text that has already
    // passed, value_or(0) is only a fallback, and the cast to int fits because high is an int. set
    // is copied into the callback, but what set itself refers to must live until the parse. The
    // option is returned so that callers can go on to chain option_text, group, needs or excludes.
    return command
        .add_option_function<std::string>(
            name,
            [set, high](const std::string &value) {
                set(static_cast<int>(
                    speedgauge::wholedecimal(value, static_cast<std::uint64_t>(high)).value_or(0)));
            },
            description)
        ->check(CLI::Validator(check, "N"));
}

// addforms adds the options of the output's form to the group.
void addforms(CLI::App &command, Forms &o, const std::string &what, const std::string &drawn,
              const std::string &group)
{
    // The flags write straight into o during the parse, so the Forms passed in must outlive this
    // call and stay where it is.
    auto *json = command.add_flag("--json", o.json, "Print the " + what + " as one JSON object");
    auto *csv = command.add_flag("--csv", o.csv, "Print the " + what + " as CSV, one node a row");
    auto *markdown =
        command.add_flag("--markdown", o.markdown, "Print the " + what + " as Markdown");
    auto *html = command.add_flag("--html", o.html,
                                  "Print the " + what +
                                      " as one HTML page that loads nothing from anywhere");
    // excludes works in both directions in CLI11, so each pair is named once: three here, two for
    // --csv and one for --markdown make the six pairs of four flags. --html needs no call of its
    // own. A fifth form would have to be excluded by each of these.
    json->excludes(csv, markdown, html)->group(group);
    csv->excludes(markdown, html)->group(group);
    markdown->excludes(html)->group(group);
    html->group(group);
    // --page and --plot are left out of the exclusions: each writes a file of its own, so they may
    // be given together and beside any one of the forms above.
    command
        .add_option("--page", o.page,
                    "Also write the " + what +
                        " as an HTML page into FILE, which must not exist yet")
        ->option_text("FILE")
        ->group(group);
    command
        .add_option("--plot", o.plot,
                    "Draw " + drawn +
                        " into FILE, .svg or .png, which must not exist yet, with "
                        "gnuplot")
        ->option_text("FILE")
        ->group(group);
}

// CLI11 lists options under one heading when their group strings are equal. addsummaryoptions uses
// this constant for its own options and passes it to addforms, which keeps them all in a single
// section of the help.
const char *const SUMMARY_GROUP =
    "The summary (text, or one of --json, --csv, --markdown and --html)";

// Serves both run and summarize, each with its own SummaryOptions. The same o is passed on to
// addforms as its Forms, so the percentage, the status flag and the output form end up in one
// object for the command.
void addsummaryoptions(CLI::App &command, SummaryOptions &o)
{
    command
        .add_option("--slow-percent", o.slowpercent,
                    "A node is slow when its median is more than P % above the median of the "
                    "nodes with its CPU model; P a plain decimal number from 0 to 1000 (default "
                    "10)")
        ->option_text("P")
        ->check(plainpercent())
        ->group(SUMMARY_GROUP);
    command
        .add_flag("--slow-status", o.slowstatus,
                  "Exit with status 4 when a node is slow and nothing failed (without it, 0)")
        ->group(SUMMARY_GROUP);
    addforms(command, o, "summary", "the allowance of each node", SUMMARY_GROUP);
}

// The values of each command's options, as the command line gives them.
struct Values {
    // The options are bound to these fields by reference, and the callbacks hold references too.
    // The object must therefore stay at one address from the add functions until the parse is
    // done; a copy taken before the parse would never receive the values.
    RunCommand run;
    // run and summarize accept the same summary options but fill separate objects, so that each
    // subcommand registers and reads its own. The file lists of summarize and limits are kept
    // apart in the same way.
    SummaryOptions runsummary;
    std::vector<std::string> files;
    SummaryOptions summary;
    std::string oldfile;
    std::string newfile;
    CompareOptions compare;
    std::vector<std::string> limitfiles;
    LimitsOptions limits;
};

// addengines adds the options of every engine of the table, each in its
// engine's group, or in group when several engines take it, once; its
// values go to args by name, for the engine the run takes.
void addengines(CLI::App &run, EngineArgs &args, const std::string &shared)
{
    for (const EngineKind &kind : engines()) {
        for (const EngineOption &o : kind.options) {
            // An option that several engines take is added at its first appearance in the table
            // and passed over afterwards. The test also sees what addrun has added already, so an
            // engine's option must not reuse a name such as --all: it would be passed over
            // silently. One that reuses a name added later, such as --wait, would make that later
            // call throw.
            if (run.get_option_no_throw(o.name) != nullptr)
                continue;
            const std::vector<const EngineKind *> owners = ownersof(o.name);
            std::string help = o.help;
            // A shared option gets the help text of the first engine that lists it, followed by
            // the titles of all its owners in brackets, parted by commas. Differing help texts in
            // the table would thus show only the first.
            if (owners.size() > 1) {
                std::string titles;
                for (const EngineKind *owner : owners)
                    titles += (titles.empty() ? "" : ", ") + owner->title;
                help += " (" + titles + ")";
            }
            // The callbacks below copy the name, since they run during the parse, when this loop
            // is over; args they hold by reference, so it has to live until then.
            const std::string name = o.name;
            CLI::Option *added = nullptr;
            // An option takes one of three shapes. With no value name it is a flag, and being
            // given leaves one empty string under its name, so its presence can be told from the
            // map. A list is split at commas, and any other option stores its text as it stands.
            if (o.value.empty())
                added = run.add_flag_callback(
                    name, [&args, name] { args[name].emplace_back(); }, help);
            else if (o.list)
                added =
                    run.add_option_function<std::vector<std::string>>(
                           name,
                           [&args, name](const std::vector<std::string> &values) {
                               // Values are appended, not assigned: "a,b" given to a list option
                               // adds two entries, "a" and then "b", after whatever the name
                               // already holds.
                               args[name].insert(args[name].end(), values.begin(), values.end());
                           },
                           help)
                        ->delimiter(',');
            else
                added = run.add_option_function<std::string>(
                    name, [&args, name](const std::string &value) { args[name].push_back(value); },
                    help);
            added->option_text(o.value)->group(
                owners.size() > 1 ? shared : kind.title + " (--scheduler " + kind.name + ")");
        }
    }
    // The exclusions need a second pass, because an option may exclude one that stands later in
    // the table and get_option throws for a name not yet added. For the same reason an engine's
    // option can exclude --nodes, --all or --scheduler, which addrun adds first, but not --wait or
    // --output, which it adds after this call.
    for (const EngineKind &kind : engines())
        for (const EngineOption &o : kind.options)
            for (const std::string &other : o.excludes)
                run.get_option(o.name)->excludes(run.get_option(other));
}

// The pointer returned belongs to app and is valid as long as app is; fleetmain uses it to ask
// whether this subcommand was given.
CLI::App *addrun(CLI::App &app, Values &v)
{
    CLI::App *run = app.add_subcommand(
        "run", "Run speedgauge-report --json on every node through an engine (srun, or Grid "
               "Engine's qsub, a job a host), one task a node, keep the lines in a raw file, and "
               "summarise them. Options after -- go to speedgauge-report.");
    std::string names;
    std::vector<std::string> members;
    // One pass over the engine table builds both the wording of --scheduler's help, with " or "
    // between the names, and the list its value is checked against, so a new engine in the table
    // appears in both.
    for (const EngineKind &kind : engines()) {
        names += (names.empty() ? "" : " or ") + kind.name;
        members.push_back(kind.name);
    }
    // This text is a heading and also the group that addengines uses for options of several
    // engines, so those are listed beside --nodes and --all.
    const char *nodes = "Which nodes (one of --nodes, --all and an engine's own list; inside an "
                        "allocation or a job, all of its nodes without them)";
    wholeoption(
        *run, "--nodes", [&v](int n) { v.run.request.nodes = n; }, 1, 100000,
        "Run on N nodes, 1 to 100000")
        ->option_text("N")
        ->group(nodes);
    run->add_flag("--all", v.run.request.all,
                  "Run on every node of the partition (or of the cluster) that the scheduler can "
                  "run on now, and list the others as not calibrated")
        ->group(nodes);
    // The help names the first engine of the table as the last resort, so the order of the table
    // matters here, and the table must not be empty: front() of an empty one is undefined.
    run->add_option("--scheduler", v.run.scheduler,
                    names + " (default: the one whose job this program runs in, else " +
                        engines().front().name + ")")
        ->option_text("NAME")
        ->check(CLI::IsMember(members))
        ->group(nodes);
    // Has to come after --nodes, --all and --scheduler, so that the engines' exclusions can refer
    // to them.
    addengines(*run, v.run.engineargs, nodes);
    const char *job = "The job";
    // The bound enforced is MAX_TIME_LIMIT, while the 1000000 in the description is written by
    // hand; the two have to be changed together.
    wholeoption(
        *run, "--time-limit", [&v](int n) { v.run.request.timelimit = n; }, 1, MAX_TIME_LIMIT,
        "The job's time limit in whole minutes, 1 to 1000000, which the scheduler enforces "
        "(default 5 + 10 for each run of each copy)")
        ->option_text("MINUTES")
        ->group(job);
    run->add_option("--wait", v.run.request.waitminutes,
                    "Wait at most this long, a plain decimal number of minutes, for the scheduler "
                    "to start the job, then cancel it and name the unavailable nodes (default: as "
                    "long as it takes)")
        ->option_text("MINUTES")
        ->check(decimalcheck(MAX_WAIT_MINUTES, "of minutes ", "10 or 0.5", "MINUTES"))
        ->group(job);
    run->add_option("--output", v.run.output,
                    "Write the nodes' lines to FILE, which must not exist yet, not - (default "
                    "speedgauge-fleet-DATE-TIME.jsonl here)")
        ->option_text("FILE")
        ->group(job);
    run->add_option("--report", v.run.request.report,
                    "The report program (default speedgauge-report beside this program)")
        ->option_text("PROGRAM")
        ->group(job);
    addsummaryoptions(*run, v.runsummary);
    run->footer("Exit status: 0 every node reported the standard work; 1 a node or line failed, "
                "no node reported, srun could not run, Slurm can never run the request, qsub "
                "could not submit or Grid Engine could not be asked, the wait "
                "ran past --wait, the raw file could not be written, memory ran out, or the plot "
                "could not be drawn; 2 a usage error; 128 + N stopped by signal N, the job "
                "cancelled and the lines so far in the raw file. With --slow-status, 4 when a node "
                "is slow and nothing failed.");
    return run;
}

CLI::App *addsummarize(CLI::App &app, Values &v)
{
    CLI::App *summarize = app.add_subcommand(
        "summarize", "Summarise report lines from files, or from standard input for -");
    // A name without dashes makes this a positional argument, and a lone - counts as one as well.
    // required makes an empty list a parse error, so summarizecommand is reached with at least one
    // name.
    summarize->add_option("files", v.files, "Files of report lines, - for standard input")
        ->option_text("FILE...")
        ->required();
    addsummaryoptions(*summarize, v.summary);
    summarize->footer("Exit status: 0 every node reported the standard work; 1 a node or line "
                      "failed, no node reported, a file could not be read, memory ran out, or the "
                      "plot could not be drawn; 2 a usage error. With --slow-status, 4 when a "
                      "node is slow and nothing failed.");
    return summarize;
}

CLI::App *addcompare(CLI::App &app, Values &v)
{
    CLI::App *compare = app.add_subcommand(
        "compare", "Compare two calibrations: which nodes changed beyond the common change of "
                   "their CPU model. Either file may be - for standard input, not both.");
    const char *group = "The comparison (text, or one of --json, --csv, --markdown and --html)";
    compare
        ->add_option("--change-percent", v.compare.changepercent,
                     "A node changed when its change differs from the common change of its CPU "
                     "model by more than P %; P a plain decimal number from 0 to 1000 (default 5)")
        ->option_text("P")
        ->check(plainpercent())
        ->group(group);
    addforms(*compare, v.compare, "comparison", "the change of each node beyond its CPU model's",
             group);
    // Positional arguments are filled in the order they are added: "compare a b" sets oldfile to a
    // and newfile to b. Swapping these two calls would turn the comparison round.
    compare->add_option("old", v.oldfile, "The earlier calibration's report lines")
        ->option_text("OLD")
        ->required();
    compare->add_option("new", v.newfile, "The later calibration's report lines")
        ->option_text("NEW")
        ->required();
    compare->footer("Exit status: 0 no node changed; 1 a line failed, no node could be compared, "
                    "a file could not be read, memory ran out, or the plot could not be drawn (a "
                    "failure wins over 4); 2 a usage error; 4 a node changed.");
    return compare;
}

// ---- limits ----

CLI::App *addlimits(CLI::App &app, Values &v)
{
    LimitsOptions &o = v.limits;
    CLI::App *limits = app.add_subcommand(
        "limits", "Give every node of a calibration its time limit: the allowance, or a limit "
                  "stated on a reference scaled by each node's time over the reference's; the "
                  "same for the nodes of one CPU model");
    limits->add_option("files", v.limitfiles, "Files of report lines, - for standard input")
        ->option_text("FILE...")
        ->required();
    const char *base = "The base (the allowance, or --limit and a reference)";
    auto *limit =
        limits
            ->add_option("--limit", o.limit,
                         "The limit on the reference, in seconds, a plain decimal "
                         "number; with one of --reference and --reference-ms")
            ->option_text("SECONDS")
            ->check(decimalcheck(MAX_LIMIT_SECONDS, "of seconds ", "5000 or 0.5", "SECONDS"))
            ->group(base);
    auto *node = limits
                     ->add_option("--reference", o.reference,
                                  "The reference is this node, of this calibration or of "
                                  "--reference-file")
                     ->option_text("NODE")
                     ->group(base);
    // The range ends at INT32_MAX because the value is handed over as an int; that is 2147483647
    // ms, nearly 25 days. Excluding --reference here also covers the other direction, so a
    // reference is either a node or a time.
    auto *ms = wholeoption(
                   *limits, "--reference-ms", [&o](int n) { o.referencems = n; }, 1, INT32_MAX,
                   "The reference is a machine whose calibration took MS milliseconds")
                   ->option_text("MS")
                   ->excludes(node)
                   ->group(base);
    // The needs form a chain: --reference-file requires --reference, which in turn requires
    // --limit. --reference-build hangs on --reference-ms in the same way, and so cannot be
    // combined with --reference.
    limits
        ->add_option("--reference-file", o.referencefile,
                     "The calibration the --reference node is of (default: this one)")
        ->option_text("FILE")
        ->needs(node)
        ->group(base);
    limits
        ->add_option("--reference-build", o.referencebuild,
                     "The build id of the program that measured --reference-ms")
        ->option_text("ID")
        ->needs(ms)
        ->group(base);
    limits
        ->add_flag("--same-program", o.sameprogram,
                   "The reference was measured by the same program as this calibration, "
                   "whatever its build id says")
        ->group(base);
    // needs works in one direction only: a reference without --limit is a parse error, while
    // --limit without a reference passes the parser and reaches limitscommand. These calls stand
    // here because both options had to exist first.
    node->needs(limit);
    ms->needs(limit);
    limits
        ->add_flag("--per-node", o.pernode,
                   "A slow node gets the limit of its own time, not its CPU model's")
        ->group(base);
    limits
        ->add_option("--slow-percent", o.slowpercent,
                     "A node is slow as summarize says, with this P (default 10)")
        ->option_text("P")
        ->check(plainpercent())
        ->group(base);
    const char *forms = "The form (text, or one of these), or one node's limit";
    // Holds the form flags in the order of the table below; the code further down picks them out
    // by position.
    std::vector<CLI::Option *> chosen;
    struct Form {
        const char *name;
        LimitsFormat format;
        const char *description;
    };
    // The order carries meaning. The four general forms must stay first, since the loop at the end
    // treats indexes 0 to 3 as forms of all nodes, and --sge must stay last, since --queue finds
    // it through chosen.back(). A new scheduler's form belongs between --html and --sge.
    const Form named[] = {
        {"--json", LimitsFormat::json, "Print the limits as one JSON object"},
        {"--csv", LimitsFormat::csv, "Print the limits as CSV, one node a row"},
        {"--markdown", LimitsFormat::markdown, "Print the limits as Markdown"},
        {"--html", LimitsFormat::html,
         "Print the limits as one HTML page that loads nothing from anywhere"},
        {"--lsf", LimitsFormat::lsf,
         "Print LSF's host model rows, each host's model, the normalisation host and the "
         "queue's CPULIMIT, with what LSF then gives each host"},
        {"--pbs", LimitsFormat::pbs,
         "Print each node's $cputmult and $wallmult lines for its PBS MoM, and the job's cput"},
        {"--condor", LimitsFormat::condor,
         "Print each node's HTCondor startd attributes and the job policy that reads them"},
        {"--sge", LimitsFormat::sge,
         "Print the qconf commands that set each host's h_cpu in a Grid Engine queue"}};
    for (const Form &form : named) {
        // Copied so that the callback does not refer to the table, which is a local array and gone
        // by the time of the parse. o may be held by reference, as it is part of the caller's
        // Values.
        const LimitsFormat f = form.format;
        chosen.push_back(limits
                             ->add_flag_callback(
                                 form.name, [&o, f] { o.format = f; }, form.description)
                             ->group(forms));
    }
    CLI::Option *nodeoption =
        limits
            ->add_option("--node", o.node,
                         "Print only this node's limit, a number of seconds, or "
                         "with --lsf, --pbs or --condor its block; NAME is its "
                         "node or host name, either by its short form; status 1 "
                         "for a node without one")
            ->option_text("NAME")
            ->group(forms);
    CLI::Option *thisnodeoption = limits
                                      ->add_flag("--this-node", o.thisnode,
                                                 "As --node, for the node this runs on "
                                                 "(SLURMD_NODENAME, else the host name)")
                                      ->group(forms);
    nodeoption->excludes(thisnodeoption);
    // chosen.back() is --sge, the last row of the table, so --queue without --sge is a parse
    // error.
    limits
        ->add_option("--queue", o.queue,
                     "The Grid Engine queue --sge sets the limits in (default all.q)")
        ->option_text("QUEUE")
        ->needs(chosen.back())
        ->group(forms);
    // The page covers all the nodes, so it is refused together with either way of asking for a
    // single one.
    limits
        ->add_option("--page", o.page,
                     "Also write the limits as an HTML page into FILE, which must not exist yet")
        ->option_text("FILE")
        ->excludes(nodeoption)
        ->excludes(thisnodeoption)
        ->group(forms);
    // Each flag excludes only those after it, which is enough as an exclusion holds both ways: the
    // eight flags give 28 pairs, none named twice.
    for (std::size_t i = 0; i < chosen.size(); i++) {
        for (std::size_t j = i + 1; j < chosen.size(); j++)
            chosen[i]->excludes(chosen[j]);
        // A scheduler's form takes one node; the other forms are of all.
        if (i < 4) {
            chosen[i]->excludes(nodeoption);
            chosen[i]->excludes(thisnodeoption);
        }
    }
    limits->footer("Exit status: 0 every node has a limit; 1 a node has none (it is named), the "
                   "node asked for has none, no node reported, a file could not be read, or the "
                   "reference is of another build; 2 a usage error.");
    return limits;
}

// knowncommand tells whether the first word names a command, or is an option.
bool knowncommand(const char *word)
{
    // A word starting with a dash is let through for CLI11 to judge, so --help and --version work
    // without a command. The names repeat those given to add_subcommand: a subcommand missing from
    // this list would be refused before the parser sees it. An empty word matches nothing and is
    // refused too.
    return word[0] == '-' || std::strcmp(word, "run") == 0 || std::strcmp(word, "summarize") == 0 ||
           std::strcmp(word, "compare") == 0 || std::strcmp(word, "limits") == 0;
}

// Splits the command line at the first "--", refuses an unknown first word, builds the parser,
// parses, and then calls the one command that was given. Usage errors return USAGE before any
// command has run; otherwise the outcome is the command's own.
speedgauge::stops::Outcome fleetmain(int argc, char **argv)
{
    // What follows the first "--" is for speedgauge-report, untouched.
    std::vector<std::string> reportargs;
    int ours = argc;
    // For "speedgauge-fleet run --nodes 4 -- a b", argc is 7, ours becomes 4 and reportargs holds
    // a and b. The loop stops at the first "--", so a second one is passed on among the arguments.
    // Without any, ours stays argc and reportargs stays empty.
    for (int i = 1; i < argc; i++) {
        if (std::strcmp(argv[i], "--") == 0) {
            ours = i;
            reportargs.assign(argv + i + 1, argv + argc);
            break;
        }
    }
    // ours is 1 when there are no arguments or the first is "--"; argv[1] is then no command word,
    // and may be a null pointer. That case is left to the parser, which complains that a
    // subcommand is required.
    if (ours > 1 && !knowncommand(argv[1])) {
        complain(std::string("unknown command '") + argv[1] +
                 "': the commands are run, summarize, compare and limits");
        return USAGE;
    }

    CLI::App app{"Calibrates every node of a Slurm cluster with speedgauge-report and "
                 "summarises the lines: each node's allowance, how alike the nodes are, the "
                 "slow nodes and the failed ones; or compares two calibrations.",
                 PROGRAM};
    // Exactly one subcommand must be given. The dispatch at the end relies on this when it takes
    // summarize for granted.
    app.require_subcommand(1);
    // Must come before the subcommands are added: each copies its parent's formatter when it is
    // created, and one added earlier would keep CLI11's default.
    app.formatter(std::make_shared<HelpFormatter>());
    app.set_version_flag("--version", speedgauge::versiontext(PROGRAM, speedgauge::thisbuild()),
                         "Print the version and the build id, and exit");
    app.footer("Each command's options and exit statuses: speedgauge-fleet COMMAND --help. The "
               "manual: man speedgauge-fleet, or man -l man/speedgauge-fleet.1 in the sources.");
    Values v;
    // The pointers of run, compare and limits are kept for the dispatch; summarize needs none,
    // being what remains when those three were not given.
    const CLI::App *run = addrun(app, v);
    addsummarize(app, v);
    const CLI::App *compare = addcompare(app, v);
    const CLI::App *limits = addlimits(app, v);
    try {
        // Passing ours instead of argc hides "--" and everything after it from CLI11. The handlers
        // go from the special to the general: help and version requests are exceptions derived
        // from ParseError, and would be taken by its handler if that stood first.
        app.parse(ours, argv);
    } catch (const CLI::CallForHelp &) {
        // help() called on the main app hands over to the subcommand that was parsed, so "run
        // --help" prints the options of run. Help that cannot be written, to a closed pipe for
        // example, gives a failure status.
        return writeout(app.help()) ? EXIT_SUCCESS : EXIT_FAILURE;
    } catch (const CLI::CallForVersion &e) {
        // CLI11 carries the version text as the exception's message, so what() is the text to
        // print here and not an error.
        return writeout(e.what()) ? EXIT_SUCCESS : EXIT_FAILURE;
    } catch (const CLI::ParseError &e) {
        if (e.get_exit_code() == 0)
            return writeout(app.help(e.get_name() == "run" ? "run" : "")) ? EXIT_SUCCESS
                                                                          : EXIT_FAILURE;
        complain(e.what());
        std::fprintf(stderr, "Run '%s --help' for the usage.\n", PROGRAM);
        return USAGE;
    }
    // The test is on the arguments, not on the "--" itself: a bare "--" at the end leaves
    // reportargs empty and is accepted with every command.
    if (!reportargs.empty() && !run->parsed()) {
        complain("options after -- are for run only");
        return USAGE;
    }
    if (run->parsed()) {
        // These arguments never went through the parser, so they are put into the request by hand
        // before the command starts.
        v.run.request.reportargs = reportargs;
        return runcommand(v.run, v.runsummary);
    }
    if (compare->parsed())
        return comparecommand(v.oldfile, v.newfile, v.compare);
    if (limits->parsed())
        return limitscommand(v.limitfiles, v.limits);
    // One subcommand is certain after a successful parse, and the other three have been ruled out,
    // so this one is summarize.
    return summarizecommand(v.files, v.summary);
}

}  // namespace

int main(int argc, char **argv)
{
    // A closed pipe is then a failed write, told as such; the programs this
    // one starts get the default back.
    const speedgauge::stops::Ignoring pipes(SIGPIPE);
    // bad_alloc has to be caught before std::exception, its base, to get its own message. Errors
    // in building the parser, such as an option name added twice, end in the second handler with
    // status 1, because fleetmain's own handlers surround only the parse.
    try {
        // exitstatus is called once fleetmain has returned, so the parser and the option values
        // are already destroyed when the outcome is turned into a status.
        return speedgauge::stops::exitstatus(fleetmain(argc, argv));
    } catch (const std::bad_alloc &) {
        complain("out of memory");
        return EXIT_FAILURE;
    } catch (const std::exception &e) {
        complain(e.what());
        return EXIT_FAILURE;
    }
}
