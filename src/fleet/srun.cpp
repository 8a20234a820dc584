/*
 * Builds the srun command line, runs srun to its end and turns what it prints into records,
 * per-task facts and messages. In runsrun one poll loop reads srun's two outputs and a signal pipe
 * and hands the bytes to the Collector, which cuts them into lines, takes off the task labels,
 * joins pieces of long lines and reads srun's own messages. What the Collector has learnt by then,
 * such as the job id or that nodes are allocated, decides the loop's next step: ask Slurm, draw
 * progress or tear down. The Collector's finish comes after the last read, since it flushes half
 * lines. The remaining functions put single questions to Slurm's commands, nearly all under a time
 * bound.
 */
#include "fleet/srun.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/display.hpp"
#include "common/io.hpp"
#include "common/ranges.hpp"
#include "fleet/process.hpp"

namespace speedgauge::fleet {

namespace {

// Compares plain char values, so it depends on no locale and takes negative chars, which the C
// library's function of this name does not allow.
bool isdigit(char ch)
{
    return ch >= '0' && ch <= '9';
}

// number reads a decimal of at most 9 digits, the whole of text.
std::optional<int> number(std::string_view text)
{
    // Nine digits reach at most 999999999, which fits a 32-bit int, so the loop below cannot
    // overflow. An empty text is no number, rather than 0.
    if (text.empty() || text.size() > 9)
        return std::nullopt;
    int n = 0;
    for (char ch : text) {
        if (!isdigit(ch))
            return std::nullopt;
        n = n * 10 + (ch - '0');
    }
    return n;
}

bool startswith(std::string_view text, std::string_view start)
{
    // substr stops at the end of a shorter text, so a text shorter than start compares unequal
    // instead of throwing.
    return text.substr(0, start.size()) == start;
}

std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.remove_suffix(1);
    return text;
}

// optionvalue finds the value of a report option given as "--name N" or
// "--name=N"; the last one counts, as CLI11 takes it.
std::optional<int> optionvalue(const std::vector<std::string> &args, const std::string &name)
{
    std::optional<int> value;
    // A later value that is no number replaces an earlier good one with none: "--runs 5 --runs=x"
    // ends without a value, and the caller's default applies. A name that stands last with nothing
    // after it changes nothing.
    for (std::size_t i = 0; i < args.size(); i++) {
        if (args[i] == name && i + 1 < args.size())
            value = number(args[i + 1]);
        else if (startswith(args[i], name + "="))
            value = number(std::string_view(args[i]).substr(name.size() + 1));
    }
    return value;
}

}  // namespace

int defaulttimelimit(const std::vector<std::string> &reportargs)
{
    // An option that is absent or unreadable counts as 1, and a 0 is raised to 1. With "--runs 3
    // --copies 2" the limit is START_MINUTES plus 6 times MINUTES_A_RUN.
    const int runs = std::max(1, optionvalue(reportargs, "--runs").value_or(1));
    const int copies = std::max(1, optionvalue(reportargs, "--copies").value_or(1));
    // Both are checked by the report (runs up to 100, copies up to the CPUs),
    // so the product stays far from overflowing.
    const long minutes = START_MINUTES + static_cast<long>(MINUTES_A_RUN) * std::min(runs, 100) *
                                             std::min(copies, 100000);
    // The cap of 2^30 keeps the narrowing to int in range.
    return static_cast<int>(std::min<long>(minutes, 1L << 30));
}

std::vector<std::string> srunargv(const RunOptions &options)
{
    // The parsers below rest on two of these options: --label puts the task number before each
    // line, which unlabel reads, and --verbose makes srun print the jobid and launching messages
    // that srunsays reads. One task a node lets a count of tasks stand for a count of nodes, and
    // --kill-on-bad-exit=0 lets the other nodes finish when one task fails.
    std::vector<std::string> argv{"srun",
                                  "--label",
                                  "--verbose",
                                  "--ntasks-per-node=1",
                                  "--exclusive",
                                  "--kill-on-bad-exit=0",
                                  "--job-name=speedgauge-fleet",
                                  "--time=" + std::to_string(options.timelimit)};
    if (options.partition)
        argv.push_back("--partition=" + *options.partition);
    if (options.nodes)
        argv.push_back("--nodes=" + std::to_string(*options.nodes));
    if (options.nodelist)
        argv.push_back("--nodelist=" + *options.nodelist);
    // The copy goes to /tmp of each node, which every node has, as
    // slurm_bcast_JOB.STEP_NODE; the folder the run starts in may not exist
    // there.
    if (options.broadcast)
        argv.emplace_back("--bcast=/tmp/");
    // srun takes its own options only before the program's name, so an option for srun must be
    // added above this line; what follows goes to the report.
    argv.push_back(options.report);
    argv.emplace_back("--json");
    argv.insert(argv.end(), options.reportargs.begin(), options.reportargs.end());
    return argv;
}

std::optional<std::vector<int>> rangelist(std::string_view list, std::size_t limit)
{
    const auto items = readranges(list, 999999999);
    if (!items)
        return std::nullopt;
    std::vector<int> numbers;
    for (const Range &range : *items) {
        // Checked before the range is expanded, so a huge range costs no memory. The difference is
        // one less than the count, hence >=: with a limit of 10 and 8 numbers held, 0-1
        // (difference 1) fits and 0-2 (difference 2) is refused. The numbers held never exceed the
        // limit, so the subtraction cannot wrap.
        if (static_cast<std::size_t>(range.last - range.first) >= limit - numbers.size())
            return std::nullopt;
        for (int n = range.first; n <= range.last; n++)
            numbers.push_back(n);
    }
    return numbers;
}

Labelled unlabel(std::string_view line)
{
    // "  3: text" gives task 3 and "text"; the leading spaces are the padding of the label.
    // Without digits followed by ": " the line comes back whole, its spaces included, and with no
    // task.
    std::size_t i = 0;
    while (i < line.size() && line[i] == ' ')
        i++;
    const std::size_t digits = i;
    while (i < line.size() && isdigit(line[i]))
        i++;
    if (i == digits || line.substr(i, 2) != ": ")
        return {std::nullopt, std::string(line)};
    // Digits too long for number are no label either, so such a line is kept as it came.
    const auto task = number(line.substr(digits, i - digits));
    if (!task)
        return {std::nullopt, std::string(line)};
    return {task, std::string(line.substr(i + 2))};
}

namespace {

// jobnumber reads the digits at the start of text.
std::optional<long> jobnumber(std::string_view text)
{
    // When the text is all digits the search gives npos, which min turns into the full length.
    // Without a digit at the start the piece is empty, and number refuses it.
    const auto end = std::min(text.find_first_not_of("0123456789"), text.size());
    const auto n = number(text.substr(0, end));
    return n ? std::optional<long>(*n) : std::nullopt;
}

// taskend reads "NODE: task 1: MESSAGE" or "NODE: tasks 0-2: MESSAGE".
std::optional<SrunSays> taskend(std::string_view line)
{
    // What stands before the first ": " must be a single word to be taken for a node. This keeps
    // an ordinary error such as "Unable to do this: reason" from being read as the end of a task.
    const auto colon = line.find(": ");
    if (colon == std::string_view::npos || colon == 0 ||
        line.substr(0, colon).find(' ') != std::string_view::npos)
        return std::nullopt;
    // "n1: tasks 0-2: Exited with exit code 1" gives node n1, tasks 0, 1 and 2 and the message
    // after the second ": ". The result is handed out only when all three parts were read.
    SrunSays says;
    says.what = SrunSays::What::ended;
    says.node = std::string(line.substr(0, colon));
    line.remove_prefix(colon + 2);
    for (std::string_view word : {std::string_view("tasks "), std::string_view("task ")}) {
        if (!startswith(line, word))
            continue;
        line.remove_prefix(word.size());
        const auto end = line.find(": ");
        if (end == std::string_view::npos)
            return std::nullopt;
        const auto tasks = rangelist(line.substr(0, end));
        if (!tasks)
            return std::nullopt;
        says.tasks = *tasks;
        says.message = std::string(trimmed(line.substr(end + 2)));
        return says;
    }
    return std::nullopt;
}

}  // namespace

// No value means that the line is not srun's own, and onerr then tries it as a task's line. A line
// of srun's that is unknown, or known by its start but not readable to the end, still gives a
// value, with what left at its default; callers must therefore look at what before they use the
// other fields.
std::optional<SrunSays> srunsays(std::string_view line)
{
    constexpr std::string_view SRUN = "srun: ";
    if (!startswith(line, SRUN))
        return std::nullopt;
    line.remove_prefix(SRUN.size());
    line = trimmed(line);
    SrunSays says;
    using What = SrunSays::What;

    constexpr std::string_view JOB = "job ";
    constexpr std::string_view QUEUED = " queued and waiting for resources";
    constexpr std::string_view JOBID = "jobid ";
    constexpr std::string_view LAUNCHING = "launching StepId=";
    constexpr std::string_view FINISH = "launch/slurm: _task_finish: ";
    constexpr std::string_view ERROR = "error: ";
    constexpr std::string_view LAUNCHFAILED = "Task launch for StepId=";
    constexpr std::string_view NODEFAILED = "Node failure on ";
    // The size test comes first because the subtraction after it would wrap on a shorter line.
    // From "job 18 queued and waiting for resources" jobnumber takes 18 and stops at the space.
    if (startswith(line, JOB) && line.size() > QUEUED.size() &&
        line.substr(line.size() - QUEUED.size()) == QUEUED) {
        says.job = jobnumber(line.substr(JOB.size()));
        if (says.job)
            says.what = What::queued;
        return says;
    }
    if (startswith(line, "job time limit to be reached")) {
        says.what = What::timelimit;
        return says;
    }
    if (startswith(line, JOBID)) {
        // "jobid 18: nodes(3):`n[1-3]', cpu counts: 1(x3)"
        line.remove_prefix(JOBID.size());
        says.job = jobnumber(line);
        // The example gives job 18, a node count of 3 and the node list n[1-3]. The closing quote
        // is searched from the opening one on, and the 8 below is the length of ": nodes(".
        const auto open = line.find(": nodes(");
        const auto quote = line.find('`');
        const auto close = line.find('\'', quote == std::string_view::npos ? 0 : quote);
        if (!says.job || open == std::string_view::npos || quote == std::string_view::npos ||
            close == std::string_view::npos)
            return says;
        const auto count = jobnumber(line.substr(open + 8));
        // An unreadable count becomes 0, and runsrun then shows no progress line, while the
        // allocation itself still counts.
        says.nodecount = count ? static_cast<int>(*count) : 0;
        says.node = std::string(line.substr(quote + 1, close - quote - 1));
        says.what = What::allocated;
        return says;
    }
    if (startswith(line, LAUNCHING)) {
        // "launching StepId=18.0 on host n1, 1 tasks: 0"
        const auto on = line.find(" on host ");
        const auto comma = line.find(", ", on == std::string_view::npos ? 0 : on);
        const auto tasks = line.find("tasks: ", comma == std::string_view::npos ? 0 : comma);
        if (on == std::string_view::npos || comma == std::string_view::npos ||
            tasks == std::string_view::npos)
            return says;
        const auto list = rangelist(line.substr(tasks + 7));
        if (!list)
            return says;
        says.what = What::launched;
        says.node = std::string(line.substr(on + 9, comma - on - 9));
        says.tasks = *list;
        return says;
    }
    if (startswith(line, FINISH)) {
        if (auto end = taskend(line.substr(FINISH.size())))
            return end;
        return says;
    }
    if (startswith(line, ERROR) || startswith(line, "fatal: ") || startswith(line, "warning: ") ||
        startswith(line, "Warning: ")) {
        // For the fatal and warning starts rest stays empty, so none of the special forms below
        // can match and the line ends up as a general error.
        const std::string_view rest = startswith(line, ERROR) ? line.substr(ERROR.size()) : "";
        // Trying this form first takes nothing from the two below: their text has spaces before
        // the first ": ", or no ": " at all, and taskend refuses both.
        if (auto end = taskend(rest))
            return end;
        if (startswith(rest, LAUNCHFAILED)) {
            // "Task launch for StepId=9.0 failed on node n2: Communication connection failure"
            const auto on = rest.find(" failed on node ");
            const auto colon = rest.find(": ", on == std::string_view::npos ? 0 : on);
            if (on != std::string_view::npos && colon != std::string_view::npos) {
                says.what = What::launchfailed;
                says.node = std::string(rest.substr(on + 16, colon - on - 16));
                says.message = std::string(rest.substr(colon + 2));
                return says;
            }
        }
        if (startswith(rest, NODEFAILED)) {
            says.what = What::nodefailed;
            says.node = std::string(rest.substr(NODEFAILED.size()));
            return says;
        }
        says.what = What::error;
        // The whole line is kept here, with its "error: " or "warning: ", so the reader of the
        // message still sees how grave it is.
        says.message = std::string(line);
        return says;
    }
    return says;
}

// A piece of exactly PIECE bytes is taken as part of a line that goes on, and a piece of another
// size ends it. Pieces of PIECE, PIECE and 10 bytes give nothing twice and then one line of 2 *
// PIECE + 10. Pieces are held by task, so the outputs of several tasks may interleave.
std::optional<std::string> Joiner::add(int task, std::string_view piece)
{
    // A task that never ends a line is not held without end: past this a
    // line is cut, far above any report's few kilobytes.
    constexpr std::size_t MAX_JOINED = 64 << 20;
    auto found = open_.find(task);
    // The size is tested before appending, so the held text can pass MAX_JOINED by less than one
    // piece; the next piece then goes out with it, whatever its size.
    if (piece.size() == PIECE && (found == open_.end() || found->second.size() < MAX_JOINED)) {
        if (found == open_.end())
            found = open_.emplace(task, std::string()).first;
        found->second.append(piece);
        return std::nullopt;
    }
    if (found == open_.end())
        return std::string(piece);
    // The text is moved out before the erase, which destroys the entry that found points to.
    std::string line = std::move(found->second);
    open_.erase(found);
    line.append(piece);
    return line;
}

std::vector<std::pair<int, std::string>> Joiner::rest()
{
    std::vector<std::pair<int, std::string>> lines;
    for (auto &[task, text] : open_)
        lines.emplace_back(task, std::move(text));
    // The moves above leave entries with emptied texts behind; clearing them makes a second call
    // return nothing.
    open_.clear();
    return lines;
}

Collector::Collector(int rawfd, std::string rawname) : rawfd_(rawfd), rawname_(std::move(rawname))
{
}

std::string Collector::nodeof(int task) const
{
    // Uses find rather than [], so that asking for an unknown task adds no entry to the map. The
    // answer is "" until srun has named the task's node.
    const auto found = news.nodes.find(task);
    return found == news.nodes.end() ? "" : found->second;
}

namespace {

// splitlines hands on each whole line of pending and data, without its newline,
// and keeps what is left.
template <typename F> void splitlines(std::string &pending, std::string_view data, F &&online)
{
    // With "ab" pending, the data "c\nd" hands on "abc" and leaves "d" for the next call. A read
    // may end anywhere in a line, which is why the rest has to survive between calls.
    pending.append(data);
    std::size_t start = 0;
    std::size_t nl;
    while ((nl = pending.find('\n', start)) != std::string::npos) {
        online(std::string_view(pending).substr(start, nl - start));
        start = nl + 1;
    }
    // Erased only after the loop: the views given to online point into pending, and start counts
    // from its old beginning. For the same reason online must not change pending.
    pending.erase(0, start);
}

}  // namespace

void Collector::out(std::string_view data)
{
    splitlines(outpending_, data, [this](std::string_view line) { onout(line); });
}

void Collector::err(std::string_view data)
{
    splitlines(errpending_, data, [this](std::string_view line) { onerr(line); });
}

// The order matters: the last half line of standard output may be the end of a line the joiner
// holds, so it goes in first and only then is the joiner emptied. A second call finds everything
// empty and does nothing.
void Collector::finish()
{
    if (!outpending_.empty())
        onout(outpending_);
    outpending_.clear();
    for (auto &[task, text] : joiner_.rest())
        keep(task, std::move(text));
    if (!errpending_.empty())
        onerr(errpending_);
    errpending_.clear();
}

void Collector::writeraw(const std::string &line)
{
    // Only the first failed write is kept in fault, and collecting goes on: the entry below is
    // made even when the file could not take the line.
    if (!writeall(rawfd_, line + "\n") && fault.empty())
        fault = "cannot write " + rawname_ + ": " + std::strerror(errno);
    // Counted before the entry is made, so the entry carries the number of the line just written.
    lineno_++;
    entries.push_back({{rawname_, lineno_}, readline(line)});
}

void Collector::keep(int task, std::string text)
{
    if (!text.empty() && text.back() == '\r')
        text.pop_back();
    // A blank line says nothing, and is left out of the raw file too.
    if (text.find_first_not_of(" \t") == std::string::npos)
        return;
    // Stands after the test for blank lines, so these are not counted. Lines without a label are
    // counted under task -1.
    news.lines[task]++;
    if (task < 0) {
        writeraw(text);
        return;
    }
    // A record goes to the raw file as it is. Other text gets the node and task written with it,
    // because its label was taken off on the way here and nothing else in the line would tell
    // where it came from. A task that prints both kinds ends up in both sets.
    if (readline(text).record) {
        reported.insert(task);
        writeraw(text);
    } else {
        printedother.insert(task);
        writeraw(tasklinetext(nodeof(task), task, text));
    }
}

void Collector::onout(std::string_view line)
{
    Labelled l = unlabel(line);
    // A line without a label has no task to join under, so it skips the joiner and is kept under
    // -1.
    if (!l.task) {
        keep(-1, std::move(l.text));
    } else if (auto whole = joiner_.add(*l.task, l.text)) {
        keep(*l.task, std::move(*whole));
    }
}

void Collector::onerr(std::string_view line)
{
    // Searched in the raw line before any parsing, so the notice counts whether srun, a labelled
    // task or something else printed it.
    if (line.find("DUE TO TIME LIMIT") != std::string_view::npos)
        timelimit = true;
    if (const auto says = srunsays(line)) {
        using What = SrunSays::What;
        switch (says->what) {
        case What::queued:
            job = says->job;
            queued = true;
            break;
        case What::allocated:
            job = says->job;
            allocated = true;
            nodelist = says->node;
            nodecount = says->nodecount;
            break;
        case What::launched:
            // This map gives nodeof its names, and a node failure below finds its tasks through
            // it.
            for (int t : says->tasks)
                news.nodes[t] = says->node;
            break;
        case What::ended:
            for (int t : says->tasks) {
                // A launch or node failure says more than the end that follows it.
                if (broken_.count(t) == 0)
                    news.ends[t] = says->message;
                // emplace leaves a node that is already known alone, so this only fills in a task
                // whose launching line was not read.
                news.nodes.emplace(t, says->node);
            }
            // An ordinary end is recorded but not shown; other ends are passed on to the user.
            if (says->message != "Completed")
                shown.push_back(display::visible(line));
            break;
        case What::launchfailed:
        case What::nodefailed:
            // These messages name a node and no tasks, so the tasks are those known to be on it.
            // broken_ keeps the first failure of each: when the launch of task 1 failed on n2, a
            // later "n2: task 1: ..." no longer replaces that reason in ends.
            for (const auto &[t, node] : news.nodes)
                if (node == says->node && broken_.insert(t).second)
                    news.ends[t] = says->what == What::nodefailed
                                       ? "the node failed"
                                       : "the task could not be started: " + says->message;
            shown.push_back(display::visible(line));
            break;
        case What::timelimit:
            timelimit = true;
            break;
        case What::error:
            lastsrunerror = says->message;
            shown.push_back(display::visible(line));
            break;
        case What::chatter:
            break;
        }
        return;
    }
    const Labelled l = unlabel(line);
    if (l.task) {
        // The cap bounds only what is remembered of a task; the line is still shown below, past
        // the cap too.
        if (auto &said = news.said[*l.task]; said.size() < MAX_SAID)
            said.push_back(l.text);
        // Falls back to the task number when the node is not known yet.
        const std::string node = nodeof(*l.task);
        shown.push_back(display::visible(node.empty() ? "task " + std::to_string(*l.task) : node) +
                        ": " + display::visible(l.text));
    } else if (!trimmed(line).empty()) {
        shown.push_back(display::visible(line));
    }
}

namespace {

using Clock = std::chrono::steady_clock;

// The signal handler's only work: note the signal where poll sees it.
int signalpipe[2] = {-1, -1};

void onsignal(int signo)
{
    // The handler may interrupt code that is about to read errno, and write can change it, so the
    // old value is put back at the end.
    const int saved = errno;
    const auto byte = static_cast<unsigned char>(signo);
    if (write(signalpipe[1], &byte, 1) < 0) {
        // The pipe is full of earlier signals: this one adds nothing.
    }
    errno = saved;
}

const int STOPSIGNALS[] = {SIGINT, SIGTERM, SIGHUP};

// Catching holds the stop signals for as long as it lives.
class Catching {
  public:
    Catching()
    {
        // Without blocking, a full pipe cannot hang the handler, and the loop that drains the pipe
        // in runsrun ends once it is empty. O_CLOEXEC keeps the pipe out of the programs started.
        // If the pipe cannot be made, the signals keep the handling they had and on() stays false.
        if (pipe2(signalpipe, O_CLOEXEC | O_NONBLOCK) != 0)
            return;
        struct sigaction action {};
        action.sa_handler = onsignal;
        sigemptyset(&action.sa_mask);
        for (int i = 0; i < 3; i++)
            sigaction(STOPSIGNALS[i], &action, &previous_[i]);
        on_ = true;
    }
    ~Catching()
    {
        if (!on_)
            return;
        // The old handlers come back before the pipe is closed; the other way round, a signal in
        // between would write to a closed descriptor, or to one in use for something else by then.
        for (int i = 0; i < 3; i++)
            sigaction(STOPSIGNALS[i], &previous_[i], nullptr);
        close(signalpipe[0]);
        close(signalpipe[1]);
        signalpipe[0] = signalpipe[1] = -1;
    }
    // A copy would restore the handlers and close the pipe a second time. The pipe is shared by
    // the whole program too, so two of these must not live at once.
    Catching(const Catching &) = delete;
    Catching &operator=(const Catching &) = delete;
    bool on() const { return on_; }

  private:
    struct sigaction previous_[3]{};
    bool on_ = false;
};

std::string minutesseconds(Clock::duration d)
{
    // 125 seconds give "2:05". Minutes are not folded into hours, so 3725 seconds give "62:05".
    const auto s = std::chrono::duration_cast<std::chrono::seconds>(d).count();
    char text[32];
    std::snprintf(text, sizeof text, "%lld:%02lld", static_cast<long long>(s / 60),
                  static_cast<long long>(s % 60));
    return text;
}

// Line is the rewritten line on a terminal's standard error.
class Line {
  public:
    explicit Line(bool on) : on_(on) {}
    void show(const std::string &text)
    {
        // "\r" goes back to the start of the line and "\033[K" wipes what a longer text left
        // behind it. An unchanged text is not written again.
        if (on_ && text != shown_)
            writeall(STDERR_FILENO, "\r" + text + "\033[K");
        shown_ = text;
    }
    void clear()
    {
        if (on_ && !shown_.empty())
            writeall(STDERR_FILENO, std::string_view("\r\033[K"));
        // Forgetting the text makes the next show draw again, even when the text is the same as
        // before.
        shown_.clear();
    }

  private:
    bool on_;
    std::string shown_;
};

// OVERRUN is how long past the time limit the fleet waits for srun once the
// job runs, for when Slurm itself cannot end it.
constexpr auto OVERRUN = std::chrono::minutes(5);

// jobstate is Slurm's state and reason of a job, "" when it is not known.
std::pair<std::string, std::string> jobstate(long job)
{
    // The format gives one line such as "PENDING|Priority", which is split at the first bar into
    // state and reason. A failed or unanswered question gives two empty texts, which match no
    // state the caller tests for.
    const Captured c =
        capture({"squeue", "--noheader", "--jobs=" + std::to_string(job), "--format=%T|%r"},
                std::chrono::seconds(10));
    const std::string text(trimmed(c.out));
    const auto bar = text.find('|');
    if (c.status != 0 || bar == std::string::npos)
        return {"", ""};
    return {text.substr(0, bar), text.substr(bar + 1)};
}

}  // namespace

namespace {

// Started is srun running, with the read ends of its two outputs.
struct Started {
    pid_t pid;
    // Both read ends belong to runsrun, which closes each at its end of file, or after the loop if
    // it left early.
    int out;
    int err;
};

// startsrun starts srun with its standard input from /dev/null and its two
// outputs on pipes, in a process group of its own, to get SIGTERM should
// this program die.
std::optional<Started> startsrun(const std::vector<std::string> &argv, std::string &fault)
{
    const Piped piped = spawnpiped(argv, SIGTERM);
    if (piped.child.pid < 0) {
        fault = piped.child.error == ENOENT
                    ? "cannot run " + argv[0] +
                          ": it is not installed or not in PATH (is this a Slurm cluster?)"
                    : "cannot run " + argv[0] + ": " + std::strerror(piped.child.error);
        return std::nullopt;
    }
    return Started{piped.child.pid, piped.out, piped.err};
}

// Teardown ends srun and its job: told once, srun gets SIGTERM, the job is
// cancelled as soon as its id is known (also when srun gives it only after
// the stop), and srun's process group is killed when it has not ended
// within the grace.
class Teardown {
  public:
    Teardown(pid_t pid, Clock::duration grace) : pid_(pid), grace_(grace) {}
    void begin()
    {
        // Later calls do nothing, so the grace runs from the first stop and pressing Ctrl-C again
        // does not lengthen it. SIGTERM goes to srun alone, not to its group.
        if (!begun_) {
            begun_ = true;
            since_ = Clock::now();
            kill(pid_, SIGTERM);
        }
    }
    bool begun() const { return begun_; }
    // overdue: killed a grace ago, and what holds srun's outputs open still
    // does; it is no longer waited for.
    bool overdue() const { return killed_ && Clock::now() - since_ > 2 * grace_; }
    // tick cancels what is to be cancelled and kills what overran.
    void tick(const std::optional<long> &job)
    {
        if (!begun_)
            return;
        // tick runs every round, so the id is remembered to cancel a job once. While no id is
        // known this is skipped, and a later round makes up for it.
        if (job && *job != cancelled_) {
            scancel(*job);
            cancelled_ = *job;
        }
        // Both bounds count from the first stop: with a grace of 15 s the kill comes after 15 s,
        // and overdue turns true after 30 s.
        if (!killed_ && Clock::now() - since_ > grace_) {
            // The negative pid addresses the whole process group, which needs srun to be the
            // leader of its own.
            kill(-pid_, SIGKILL);
            killed_ = true;
        }
    }

  private:
    pid_t pid_;
    Clock::duration grace_;
    bool begun_ = false;
    Clock::time_point since_{};
    long cancelled_ = -1;  // the job cancelled, -1 for none
    bool killed_ = false;
};

}  // namespace

SrunRun runsrun(const std::vector<std::string> &argv, Collector &collector, const Watch &watch)
{
    SrunRun run;
    // Made before srun starts and alive until the return, so a stop during the start or the final
    // wait is noted as well instead of ending this program.
    const Catching catching;
    const auto child = startsrun(argv, run.fault);
    if (!child)
        return run;
    run.started = true;
    Teardown teardown(child->pid, watch.grace);

    const auto start = Clock::now();
    std::optional<Clock::time_point> queuedat;
    std::optional<Clock::time_point> runningat;
    auto lastlook = start;
    Line line(watch.progress);
    auto passon = [&]() {
        if (collector.shown.empty())
            return;
        // The progress line is wiped first, or the messages would run on from its text.
        line.clear();
        for (const std::string &text : collector.shown)
            writeall(STDERR_FILENO, text + "\n");
        collector.shown.clear();
    };

    // Watch: read srun's outputs and the stop signals as they come, and once
    // a second look at the job.
    pollfd fds[3] = {{child->out, POLLIN, 0}, {child->err, POLLIN, 0}, {signalpipe[0], POLLIN, 0}};
    // Without the signal pipe its entry is left out of the poll, and the same number tells below
    // whether that entry may be looked at.
    const nfds_t nfds = catching.on() ? 3 : 2;
    // Counts the outputs not yet at their end. The loop lasts until both are, rather than until
    // srun exits, so what was printed last is still read.
    int open = 2;
    std::vector<char> buffer(65536);
    while (open > 0) {
        // The timeout lets the checks against the clock run four times a second even while srun is
        // silent.
        if (poll(fds, nfds, 250) < 0 && errno != EINTR)
            break;
        for (int i = 0; i < 2; i++) {
            // A hangup is read as well, because the pipe may still hold data; only a read that
            // returns nothing or fails closes it.
            if (fds[i].fd < 0 || (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0)
                continue;
            const ssize_t n = read(fds[i].fd, buffer.data(), buffer.size());
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                close(fds[i].fd);
                // poll passes over a negative descriptor, and the cleaning up after the loop tells
                // by it that this one is closed already.
                fds[i].fd = -1;
                open--;
                continue;
            }
            const std::string_view data(buffer.data(), static_cast<std::size_t>(n));
            if (i == 0)
                collector.out(data);
            else
                collector.err(data);
        }
        if (nfds == 3 && (fds[2].revents & POLLIN) != 0) {
            unsigned char signo = 0;
            // Empties the pipe, so the next poll does not wake for the same signals; when several
            // came, the last one is kept.
            while (read(signalpipe[0], &signo, 1) == 1)
                run.stopsignal = signo;
            teardown.begin();
        }
        if (collector.queued && !queuedat) {
            queuedat = Clock::now();
            // Off a terminal there is no waiting line: one line says it.
            if (!watch.progress && collector.job)
                collector.shown.push_back("speedgauge-fleet: job " +
                                          std::to_string(*collector.job) +
                                          " is queued: it waits for Slurm to start it");
        }
        // The time limit is counted from here, not from the start of srun, so time spent in the
        // queue does not use it up.
        if (collector.allocated && !runningat)
            runningat = Clock::now();
        // Runs after the reads, so a job id that came in this very round is already used for the
        // cancel.
        teardown.tick(collector.job);
        passon();
        if (teardown.overdue())
            break;

        // Taken anew, since a cancel in the tick above can have taken seconds.
        const auto now = Clock::now();
        // With a limit of 10 minutes this acts once more than 15 have passed. The test for begun
        // makes it act once.
        if (runningat && !teardown.begun() &&
            now - *runningat > std::chrono::minutes(watch.timelimit) + OVERRUN) {
            collector.shown.push_back("speedgauge-fleet: the job ran " +
                                      minutesseconds(now - *runningat) +
                                      ", past its time limit of " +
                                      std::to_string(watch.timelimit) + " min: it is cancelled");
            teardown.begin();
            teardown.tick(collector.job);
            // The earlier call in this round came before this message was added.
            passon();
        }
        // What follows, the question to squeue and the progress line, runs at most once a second,
        // while the stops and bounds above are checked every round.
        if (now - lastlook < std::chrono::seconds(1))
            continue;
        lastlook = now;
        if (queuedat && !runningat && !teardown.begun() && collector.job) {
            const auto [state, reason] = jobstate(*collector.job);
            run.waited = now - *queuedat;
            // Another state, or none because squeue gave no answer, decides nothing in this round.
            if (state == "PENDING") {
                run.reason = reason;
                // Tested before the wait, so a reason that cannot clear ends the run at once, with
                // or without a bound on waiting.
                if (neverreason(reason)) {
                    run.never = reason;
                } else if (watch.wait && run.waited > *watch.wait) {
                    run.waitedout = true;
                } else {
                    line.show("job " + std::to_string(*collector.job) + " waiting: " +
                              display::visible(reason) + ", " + minutesseconds(run.waited));
                }
                if (!run.never.empty() || run.waitedout) {
                    teardown.begin();
                    teardown.tick(collector.job);
                }
            }
        }
        if (runningat && !teardown.begun() && collector.nodecount > 0) {
            // A set counts a task once, though it may have printed other text and also ended
            // without a record. If tasks 0 and 1 of 4 reported, 2 ended silently and 3 printed
            // text and ended, the line says 2 of 4 reported, 2 failed.
            std::set<int> failed = collector.printedother;
            for (const auto &[task, how] : collector.news.ends)
                if (collector.reported.count(task) == 0)
                    failed.insert(task);
            line.show(std::to_string(collector.reported.size()) + " of " +
                      std::to_string(collector.nodecount) + " nodes reported, " +
                      std::to_string(failed.size()) + " failed, " + minutesseconds(now - start));
        }
    }

    // Tear down: srun's outputs are closed, so it is ending or gone.
    for (int i = 0; i < 2; i++)
        if (fds[i].fd >= 0)
            close(fds[i].fd);
    // Comes before the last tick and passon: a half line left over may still carry the job id or a
    // message to show.
    collector.finish();
    run.status = waitfor(child->pid);
    // Cancels a job whose id was only learnt from the last output; without a stop it does nothing.
    teardown.tick(collector.job);
    // passon wipes the progress line only when it has something to write, so it is wiped here in
    // any case.
    line.clear();
    passon();
    return run;
}

bool neverreason(std::string_view reason)
{
    // These are compared whole, so that ordinary reasons such as Resources or Priority, which
    // clear with time, are not caught. An empty reason is not one of them either.
    const std::string_view NEVER[] = {
        "PartitionNodeLimit", "PartitionTimeLimit", "PartitionConfig",
        "BadConstraints",     "InvalidAccount",     "InvalidQOS",
        "AccountNotAllowed",  "QOSNotAllowed",      "DependencyNeverSatisfied"};
    if (std::find(std::begin(NEVER), std::end(NEVER), reason) != std::end(NEVER))
        return true;
    // The per-job limits of a QOS or an account: QOSMaxNodePerJobLimit,
    // AssocMaxWallDurationPerJobLimit...
    return reason.find("PerJob") != std::string_view::npos;
}

bool usable(const NodeState &node)
{
    // Compared whole, so a state with a mark behind it, such as sinfo's "idle*" for a node that
    // does not respond, is not usable.
    for (std::string_view state : {"idle", "mixed", "allocated", "completing"})
        if (node.state == state)
            return true;
    return false;
}

std::optional<std::vector<NodeState>> sinfonodes(const std::optional<std::string> &partition,
                                                 const std::optional<std::string> &nodelist,
                                                 std::string &fault)
{
    // The reason stands last because it is free text: only the first two bars split the line, and
    // a further one stays in the reason.
    std::vector<std::string> argv{"sinfo", "--noheader", "--Node", "--format=%N|%T|%E"};
    if (partition)
        argv.push_back("--partition=" + *partition);
    if (nodelist)
        argv.push_back("--nodes=" + *nodelist);
    const Captured c = capture(argv, std::chrono::seconds(30));
    if (c.status != 0) {
        fault =
            c.error.empty() ? "sinfo failed (status " + std::to_string(c.status) + ")" : c.error;
        return std::nullopt;
    }
    std::vector<NodeState> nodes;
    std::set<std::string> seen;
    std::size_t start = 0;
    while (start < c.out.size()) {
        auto nl = c.out.find('\n', start);
        // A last line without a newline is still read, up to the end of the output.
        if (nl == std::string::npos)
            nl = c.out.size();
        const std::string_view text(c.out.data() + start, nl - start);
        start = nl + 1;
        const auto bar = text.find('|');
        const auto bar2 = text.find('|', bar == std::string_view::npos ? 0 : bar + 1);
        if (bar == std::string_view::npos || bar2 == std::string_view::npos)
            continue;
        NodeState node{std::string(text.substr(0, bar)),
                       std::string(text.substr(bar + 1, bar2 - bar - 1)),
                       std::string(trimmed(text.substr(bar2 + 1)))};
        // sinfo prints "none" for a node without a reason; here that is an empty text.
        if (node.reason == "none")
            node.reason.clear();
        // With --Node sinfo prints a node once for each partition it is in, so only its first line
        // is kept.
        if (seen.insert(node.node).second)
            nodes.push_back(std::move(node));
    }
    return nodes;
}

bool scancel(long job)
{
    // True tells that the command succeeded in time, not that the job has ended already.
    return capture({"scancel", std::to_string(job)}, std::chrono::seconds(10)).status == 0;
}

std::optional<std::vector<std::string>> hostnames(const std::string &list)
{
    // Lets Slurm expand its own notation: "n[1-3]" comes back as n1, n2 and n3, one on a line. A
    // failed command gives no value, which differs from an empty list.
    const Captured c = capture({"scontrol", "show", "hostnames", list}, std::chrono::seconds(10));
    if (c.status != 0)
        return std::nullopt;
    std::vector<std::string> names;
    std::size_t start = 0;
    while (start < c.out.size()) {
        auto nl = c.out.find('\n', start);
        if (nl == std::string::npos)
            nl = c.out.size();
        if (nl > start)
            names.push_back(c.out.substr(start, nl - start));
        start = nl + 1;
    }
    return names;
}

}  // namespace speedgauge::fleet
