#include "fleet/commands/run.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string_view>

#include "common/display.hpp"
#include "common/numbers.hpp"
#include "common/tempfolder.hpp"
#include "fleet/commands/common.hpp"
#include "fleet/commands/engines.hpp"
#include "fleet/gather/gathering.hpp"
#include "fleet/lines/rawform.hpp"
#include "fleet/run/loop.hpp"
#include "fleet/run/report.hpp"
#include "process/child.hpp"
#include "process/subreaper.hpp"

namespace speedgauge::fleet {

namespace {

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

// emptyraw names an empty file in the way of the raw file: what a run
// killed (SIGKILL) before its first line leaves.
std::string emptyraw(const std::string &name, int error)
{
    struct stat st {};
    if (error != EEXIST || stat(name.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != 0)
        return "";
    return "; it is empty, as a run killed before its first line leaves it: remove it to run "
           "with this --output again";
}

// interpreter tells why the interpreter a script names on its #! line
// cannot be run, "" when it can or the program is no script.
std::string interpreter(const std::string &path)
{
    char head[256];
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    const ssize_t n = fd >= 0 ? read(fd, head, sizeof head) : -1;
    if (fd >= 0)
        close(fd);
    if (n < 2 || head[0] != '#' || head[1] != '!')
        return "";
    const std::string_view line(head + 2, static_cast<std::size_t>(n) - 2);
    const std::size_t start = std::min(line.find_first_not_of(" \t"), line.size());
    const std::string named(line.substr(start, line.find_first_of(" \t\n", start) - start));
    if (named.empty() || access(named.c_str(), X_OK) == 0)
        return "";
    return "its interpreter " + display::visible(named) + ": " + std::strerror(errno);
}

// runnable tells why the report program cannot be run here, "" when it
// can: a name without a slash is looked for in PATH, as srun looks for it on
// the nodes; a folder is no program, and a script's interpreter must run.
std::string runnable(const std::string &program)
{
    const auto why = [](const std::string &path) -> std::string {
        struct stat st {};
        if (access(path.c_str(), X_OK) != 0 || stat(path.c_str(), &st) != 0)
            return std::strerror(errno);
        return S_ISDIR(st.st_mode) ? "it is a folder" : interpreter(path);
    };
    if (program.find('/') != std::string::npos)
        return why(program);
    const char *path = std::getenv("PATH");
    std::string_view folders = path != nullptr ? path : "";
    while (true) {
        const std::string_view folder = folders.substr(0, folders.find(':'));
        const std::string found =
            (folder.empty() ? std::string(".") : std::string(folder)) + "/" + program;
        struct stat st {};
        if (access(found.c_str(), X_OK) == 0 && stat(found.c_str(), &st) == 0 &&
            !S_ISDIR(st.st_mode))
            return why(found);
        if (folder.size() >= folders.size())
            return "not found in PATH";
        folders.remove_prefix(folder.size() + 1);
    }
}

// CHECK_BOUND is how long the report program has to check its options here.
constexpr auto CHECK_BOUND = std::chrono::seconds(30);

// checkreport has the report program check the report options here, as a
// node would, before anything is queued. It ends the run (its outcome,
// with the message said) when the report says they are wrong, when the
// check does not end within CHECK_BOUND, or at a stop, which ends the
// check's process group; none when they are right or cannot be checked
// here (a program for other machines, or one that has no --check). However
// the check ends, what it started and left running, in a session of its
// own too, is ended with it: this program takes it in as it is orphaned.
std::optional<stops::Outcome> checkreport(const RunRequest &request, stops::Catching &stops)
{
    std::vector<std::string> argv{request.report, "--check", "--json"};
    argv.insert(argv.end(), request.reportargs.begin(), request.reportargs.end());
    process::Setup setup;
    setup.out = process::Stream::null();
    const process::Subreaping subreaping;
    process::Child check = process::start(argv, setup);
    if (!check.started())
        return std::nullopt;
    std::string said;
    check.onerr([&said](std::string_view data) {
        said.append(
            data.substr(0, std::min<std::size_t>(data.size(),
                                                 4096 - std::min<std::size_t>(said.size(), 4096))));
    });
    const process::Woke woke =
        process::wait(check, process::Clock::now() + CHECK_BOUND, {{}, &stops});
    if (woke != process::Woke::ended)
        process::end(check, std::chrono::seconds(1));
    if (const std::string fault = subreaping.endorphans({&check}); !fault.empty())
        complain("what the report program started to check its options may still run: it "
                 "could not all be ended (" +
                 fault + ")");
    if (woke == process::Woke::stopped) {
        const int signo = stops.take();
        complain("stopped by signal " + std::to_string(signo) +
                 " while the report program checked its options; nothing is queued");
        return stops::Outcome::stopped(signo);
    }
    if (woke != process::Woke::ended) {
        complain("the report program did not check its options within " +
                 std::to_string(CHECK_BOUND.count()) + " s, and is stopped; nothing is queued");
        return EXIT_FAILURE;
    }
    const std::string first = said.substr(0, said.find('\n'));
    if (check.status() != USAGE || first.find("--check") != std::string::npos)
        return std::nullopt;
    complain("the report options after -- are wrong, nothing is queued: " +
             (first.empty() ? std::string("it ends with status 2") : first));
    return USAGE;
}

// roomforreports refuses a run whose reports are longer than a line the
// fleet holds in memory when no place can set one aside; none when one can.
std::optional<int> roomforreports(const RunCommand &run)
{
    const std::uint64_t bytes = reportbytes(run.request.reportargs);
    if (bytes <= MAX_KEPT_TEXT)
        return std::nullopt;
    const std::string fault = probeplaces(Places(run.output), bytes);
    if (fault.empty())
        return std::nullopt;
    complain("a report of these options takes up to " + std::to_string(bytes >> 10) +
             " KiB, more than the fleet holds of a line, and no place can set it aside (" + fault +
             "); nothing is queued");
    return EXIT_FAILURE;
}

// refusal says why the engine's options given do not fit the engine:
// another engine's option, or what its own make of the request; "" when
// they fit.
std::string refusal(const EngineKind &kind, const RunCommand &run)
{
    const auto theirs =
        std::find_if(run.engineargs.begin(), run.engineargs.end(), [&](auto &given) {
            return std::none_of(kind.options.begin(), kind.options.end(),
                                [&](const EngineOption &o) { return o.name == given.first; });
        });
    if (theirs == run.engineargs.end())
        return "";
    const std::string &option = theirs->first;
    std::string owners;
    std::string names;
    for (const EngineKind *owner : ownersof(option)) {
        owners += (owners.empty() ? "" : " and ") + owner->title;
        names += (names.empty() ? "" : " or ") + owner->name;
    }
    std::string own;
    for (const EngineOption &o : kind.options)
        own += (own.empty() ? "" : ", ") + o.name;
    return option + " is an option of " + owners + " (--scheduler " + names + "), not of " +
           kind.title + (own.empty() ? ", which takes none of its own" : ", which takes " + own);
}

// checkrequest finds what makes the request one that cannot be run, makes
// the engine and completes the request; it returns the status to end with,
// or none.
std::optional<stops::Outcome> checkrequest(RunCommand &run, std::unique_ptr<Engine> &engine,
                                           const SummaryOptions &summary, stops::Catching &stops)
{
    const EngineKind *kind = engineof(run.scheduler);
    if (kind == nullptr) {
        complain("--scheduler: " + run.scheduler + " is no engine's name");
        return USAGE;
    }
    std::string refused = refusal(*kind, run);
    if (refused.empty())
        engine = kind->make(run.engineargs, run.request, refused);
    if (!refused.empty() || !engine) {
        complain(refused);
        return USAGE;
    }
    // Standard output carries the summary, and the raw file is always a new
    // file, so that nothing is ever written over.
    if (run.output == "-") {
        complain("--output: the raw file is a new FILE, not - (standard output carries the "
                 "summary)");
        return USAGE;
    }
    if (const std::string fault = checkplot(summary.plot); !fault.empty())
        return plotfault(summary.plot, fault);
    if (pagetaken(summary.page))
        return EXIT_FAILURE;
    RunRequest &request = run.request;
    if (request.report.empty())
        request.report = besideme("speedgauge-report");
    // A report program that is each host's own is checked there, by the
    // engine.
    const bool here = engine->reporthere();
    if (const std::string fault = here ? runnable(request.report) : ""; !fault.empty()) {
        complain("cannot run the report program " + display::visible(request.report) + ": " +
                 fault + " (name it with --report)");
        return EXIT_FAILURE;
    }
    if (const std::string option = noreport(request.reportargs); !option.empty()) {
        complain("the report options after -- are wrong, nothing is queued: " + option +
                 " prints no report");
        return USAGE;
    }
    if (const auto outcome = here ? checkreport(request, stops) : std::nullopt)
        return outcome;
    if (request.timelimit == 0)
        request.timelimit = defaulttimelimit(request.reportargs);
    return roomforreports(run);
}

// Raw is the raw file of a run, open for writing.
struct Raw {
    int fd;
    std::string name;
};

// lastwords closes the raw file and says where the nodes' lines are: in it,
// only partly (it could not be written to the end), or nowhere (no line
// came, or none could be written; the file is then removed).
std::string lastwords(const Gathering &gathering, const Raw &raw)
{
    const bool closed = close(raw.fd) == 0;
    const std::string name = display::visible(raw.name);
    std::string fault = gathering.fault();
    if (fault.empty() && !closed)
        fault = "cannot write " + raw.name + ": " + std::strerror(errno);
    if (gathering.nodelines() == 0) {
        unlink(raw.name.c_str());
        return "no line came from the nodes; no raw file is kept";
    }
    if (fault.empty())
        return "the nodes' lines are in " + name;
    if (gathering.written() == 0) {
        unlink(raw.name.c_str());
        return "none of the nodes' lines could be written (" + display::visible(fault) +
               "); no raw file is kept";
    }
    return name + " holds only the first " + std::to_string(gathering.written()) + " of the " +
           std::to_string(gathering.lines()) + " lines: the others could not be written (" +
           display::visible(fault) + ")";
}

// loopof is what the run loop keeps to, for a request.
LoopRequest loopof(const RunRequest &request)
{
    LoopRequest loop;
    loop.timelimit = Minutes(request.timelimit);
    if (request.waitminutes)
        loop.wait = Minutes(*request.waitminutes);
    loop.progress = isatty(STDERR_FILENO) == 1;
    return loop;
}

// run is the run command, with the stops that come outside the run loop
// (which takes its own) told to stops: before the tasks start, a stop ends
// the run once what it waits for has ended.
stops::Outcome run(RunCommand &command, const SummaryOptions &summary, stops::Catching &stops)
{
    std::unique_ptr<Engine> engine;
    if (const auto outcome = checkrequest(command, engine, summary, stops))
        return *outcome;
    const RunRequest &request = command.request;
    const Chosen chosen = engine->choose(request);
    if (!chosen.fault.empty()) {
        complain(chosen.fault);
        return EXIT_FAILURE;
    }
    for (const std::string &note : chosen.notes)
        complain(note);
    if (const int signo = stops.take(); signo != 0) {
        complain("stopped by signal " + std::to_string(signo) + "; nothing is queued");
        return stops::Outcome::stopped(signo);
    }

    const Raw raw{newrawfile(command.output), command.output};
    if (raw.fd < 0) {
        const int error = errno;
        complain("cannot make the raw file " + raw.name + ": " + std::strerror(error) +
                 emptyraw(raw.name, error));
        return EXIT_FAILURE;
    }
    // The lines are summarised as they come: what is held grows with the
    // nodes, not with what the tasks print.
    const Naming naming = engine->naming();
    Tally tally;
    Gathering gathering(
        raw.fd, raw.name, [&tally](Entry &&e) { tally.add(std::move(e)); }, naming.client);
    gathering.tasks(chosen.tasks);
    gathering.keepstderr(raw.name + ".stderr");
    for (const Uncalibrated &n : chosen.notcalibrated)
        gathering.writeraw(absenttext(n.node, n.state, n.reason));
    const RunOutcome outcome = runloop(*engine, gathering, request, loopof(request), stops);
    // The one place the raw file is closed (and removed when it holds nothing).
    for (const std::string &line : words(outcome, naming, lastwords(gathering, raw)))
        complain(line);
    const std::string whose = "the standard error of " + naming.client + " and of the tasks";
    if (!gathering.stderrfault().empty())
        complain(whose + " is not kept whole: " + gathering.stderrfault());
    else if (!gathering.stderrfile().empty())
        complain(whose + ", whole, is in " + gathering.stderrfile() + " (" +
                 std::to_string(gathering.collapsed()) + " repeated lines of " + naming.client +
                 "'s own not shown)");
    if (!summarized(outcome))
        return status(outcome);
    const stops::Outcome kept = gathering.fault().empty() ? EXIT_SUCCESS : EXIT_FAILURE;
    Summary s = tally.summary(summary.slowpercent);
    datefiles(s.measured, {raw.name});
    return stops::worse(stops::worse(kept, status(outcome)), present(s, summary));
}

}  // namespace

stops::Outcome runcommand(RunCommand command, const SummaryOptions &summary)
{
    // A stop that came after the tasks had gone, as the summary was
    // written, ends the program by its signal all the same.
    stops::Catching stops;
    const stops::Outcome outcome = run(command, summary, stops);
    if (const int signo = stops.take(); signo != 0)
        return stops::worse(outcome, stops::Outcome::stopped(signo));
    return outcome;
}

}  // namespace speedgauge::fleet
