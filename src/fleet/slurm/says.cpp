/*
 * Reads single lines of srun's standard error into structured messages and takes task labels off
 * lines. A line with srun's own prefix goes through a table of readers, tried in order by how the
 * rest of the line begins. A reader has three answers: a message, chatter for a line that is its
 * own but cannot be used, or none to let later readers try. The readers keep no state, so each
 * line is judged by itself. Numbers are held to nine digits throughout, which lets them be cast to
 * int.
 */
#include "fleet/slurm/says.hpp"

#include <algorithm>
#include <iterator>

#include "common/lines.hpp"
#include "common/numbers.hpp"
#include "common/ranges.hpp"

namespace speedgauge::fleet::slurm {

namespace {

constexpr std::uint64_t MAX_NUMBER = 999999999;  // 9 digits, an int

// A text shorter than start gives a shorter piece, which does not match, so no length check is
// needed.
bool startswith(std::string_view text, std::string_view start)
{
    return text.substr(0, start.size()) == start;
}

// jobnumber reads the digits at the start of text.
std::optional<long> jobnumber(std::string_view text)
{
    const auto n = wholedecimal(text.substr(0, leadingdigits(text)), MAX_NUMBER);
    return n ? std::optional<long>(static_cast<long>(*n)) : std::nullopt;
}

// Leaves every field but the kind at its default, for the reader to fill.
SrunSays says(SrunSays::What what)
{
    SrunSays s;
    s.what = what;
    return s;
}

// taskend reads "NODE: task 1: MESSAGE" or "NODE: tasks 0-2: MESSAGE".
std::optional<SrunSays> taskend(std::string_view line)
{
    // The node must be one word before the first ": ". "n2: task 1: Exited with exit code 3"
    // passes, while "Task launch for StepId=9.0 failed on node n2: ..." has blanks there and gives
    // none, which lets error() try its other forms.
    const auto colon = line.find(": ");
    if (colon == std::string_view::npos || colon == 0 ||
        line.substr(0, colon).find(' ') != std::string_view::npos)
        return std::nullopt;
    SrunSays s = says(SrunSays::What::ended);
    s.node = std::string(line.substr(0, colon));
    line.remove_prefix(colon + 2);
    // The blank at the end of each word keeps "task " from matching "tasks 0-2".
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
        s.tasks = *tasks;
        s.message = std::string(trimmed(line.substr(end + 2)));
        return s;
    }
    return std::nullopt;
}

// The readers of srun's messages, each for the lines that begin with its
// prefix, given the line and what follows the prefix. A reader gives none
// when the line is not its after all, and the next one is asked.
using Reader = std::optional<SrunSays> (*)(std::string_view line, std::string_view rest);

// "job 18 queued and waiting for resources"
std::optional<SrunSays> queued(std::string_view line, std::string_view rest)
{
    constexpr std::string_view QUEUED = " queued and waiting for resources";
    // The ending is checked because "job time limit to be reached" starts with "job " as well;
    // none passes that line on to its own reader.
    if (line.size() <= QUEUED.size() || line.substr(line.size() - QUEUED.size()) != QUEUED)
        return std::nullopt;
    SrunSays s;
    // Without a readable job number the message stays chatter.
    s.job = jobnumber(rest);
    if (s.job)
        s.what = SrunSays::What::queued;
    return s;
}

// "Job 8 step creation temporarily disabled, retrying (Requested nodes are busy)"
std::optional<SrunSays> stepwaits(std::string_view line, std::string_view rest)
{
    constexpr std::string_view RETRYING = " step creation temporarily disabled, retrying (";
    const auto at = line.find(RETRYING);
    SrunSays s;
    s.job = jobnumber(rest);
    // The last character is looked at only once the phrase was found. As the phrase ends in an
    // opening bracket, a closing one at the end of the line means at least one character follows
    // it, so the size less one below cannot wrap.
    if (at == std::string_view::npos || !s.job || line.back() != ')')
        return std::nullopt;
    s.what = SrunSays::What::stepwaits;
    const std::string_view reason = line.substr(at + RETRYING.size());
    s.message = std::string(reason.substr(0, reason.size() - 1));
    return s;
}

// "job time limit to be reached at ..."
std::optional<SrunSays> timelimit(std::string_view, std::string_view)
{
    return says(SrunSays::What::timelimit);
}

// "jobid 18: nodes(3):`n[1-3]', cpu counts: 1(x3)"
std::optional<SrunSays> allocated(std::string_view, std::string_view rest)
{
    // For "18: nodes(3):`n[1-3]', cpu counts: 1(x3)" this gives job 18, 3 nodes and the list
    // n[1-3]. A backquote opens the list and an apostrophe closes it, so the end is looked for
    // from the backquote on. If a part is absent the kind stays chatter.
    SrunSays s;
    s.job = jobnumber(rest);
    const auto nodes = rest.find(": nodes(");
    const auto quote = rest.find('`');
    const auto close = rest.find('\'', quote == std::string_view::npos ? 0 : quote);
    if (!s.job || nodes == std::string_view::npos || quote == std::string_view::npos ||
        close == std::string_view::npos)
        return s;
    // 8 is the length of ": nodes(". A count that cannot be read becomes 0, and the list is still
    // kept.
    const auto count = jobnumber(rest.substr(nodes + 8));
    s.nodecount = count ? static_cast<int>(*count) : 0;
    s.nodelist = std::string(rest.substr(quote + 1, close - quote - 1));
    s.what = SrunSays::What::allocated;
    return s;
}

// "launching StepId=18.0 on host n1, 1 tasks: 0"
std::optional<SrunSays> launched(std::string_view line, std::string_view rest)
{
    // Each search starts where the one before it matched, so the parts must come in this order.
    // The offsets 9 and 7 used below are the lengths of " on host " and "tasks: ".
    const auto on = line.find(" on host ");
    const auto comma = line.find(", ", on == std::string_view::npos ? 0 : on);
    const auto tasks = line.find("tasks: ", comma == std::string_view::npos ? 0 : comma);
    if (on == std::string_view::npos || comma == std::string_view::npos ||
        tasks == std::string_view::npos)
        return SrunSays{};
    const auto list = rangelist(line.substr(tasks + 7));
    if (!list)
        return SrunSays{};
    SrunSays s = says(SrunSays::What::launched);
    // JOB.STEP, digits both.
    const std::string_view step = rest.substr(0, rest.find(' '));
    // For "18.0", job is 2, the dot is at index 2 and the one digit left equals 4 - 2 - 1. A step
    // with a name in place of a number leaves the id empty, but its node and tasks are still
    // reported.
    const std::size_t job = leadingdigits(step);
    if (job > 0 && step.size() > job + 1 && step[job] == '.' &&
        leadingdigits(step.substr(job + 1)) == step.size() - job - 1)
        s.step = std::string(step);
    s.node = std::string(line.substr(on + 9, comma - on - 9));
    s.tasks = *list;
    return s;
}

// "launch/slurm: _task_finish: n1: task 0: Completed"
std::optional<SrunSays> finished(std::string_view, std::string_view rest)
{
    return taskend(rest).value_or(SrunSays{});
}

// "error: n2: task 1: Exited with exit code 3", "error: Task launch for
// StepId=9.0 failed on node n2: Communication connection failure", "error:
// Node failure on n2", or any other error.
std::optional<SrunSays> error(std::string_view line, std::string_view rest)
{
    // Comes first because a task that ended badly is reported as an error too, and should count as
    // an end with its tasks and node.
    if (auto end = taskend(rest))
        return end;
    constexpr std::string_view LAUNCHFAILED = "Task launch for StepId=";
    if (startswith(rest, LAUNCHFAILED)) {
        // 16 is the length of " failed on node ". When the node or the reason is not there, the
        // line falls through to a plain error.
        const auto on = rest.find(" failed on node ");
        const auto colon = rest.find(": ", on == std::string_view::npos ? 0 : on);
        if (on != std::string_view::npos && colon != std::string_view::npos) {
            SrunSays s = says(SrunSays::What::launchfailed);
            s.node = std::string(rest.substr(on + 16, colon - on - 16));
            s.message = std::string(rest.substr(colon + 2));
            return s;
        }
    }
    constexpr std::string_view NODEFAILED = "Node failure on ";
    if (startswith(rest, NODEFAILED)) {
        SrunSays s = says(SrunSays::What::nodefailed);
        s.node = std::string(rest.substr(NODEFAILED.size()));
        return s;
    }
    SrunSays s = says(SrunSays::What::error);
    // Keeps the whole line, "error: " included, unlike the launch failure above, which keeps only
    // the reason.
    s.message = std::string(line);
    return s;
}

// "fatal: ...", "warning: ...": passed on as they are.
std::optional<SrunSays> problem(std::string_view line, std::string_view)
{
    // Warnings share the kind of errors, so a reader of the kind alone cannot tell them apart; the
    // message still begins with its own word.
    SrunSays s = says(SrunSays::What::error);
    s.message = std::string(line);
    return s;
}

struct Prefixed {
    std::string_view prefix;
    Reader read;
};

// Matching is by case, and the first reader to give a value ends the search. A new entry whose
// prefix begins like an older one is reached only if the older reader gives none, as queued does
// for the time limit line.
const Prefixed READERS[] = {
    {"job ", queued},
    {"Job ", stepwaits},
    {"job time limit to be reached", timelimit},
    {"jobid ", allocated},
    {"launching StepId=", launched},
    {"launch/slurm: _task_finish: ", finished},
    {"error: ", error},
    {"fatal: ", problem},
    {"warning: ", problem},
    {"Warning: ", problem},
};

}  // namespace

std::optional<std::vector<int>> rangelist(std::string_view list, std::size_t limit)
{
    const auto items = readranges(list, static_cast<int>(MAX_NUMBER));
    if (!items)
        return std::nullopt;
    std::vector<int> numbers;
    for (const Range &range : *items) {
        // Checked before the numbers are added, so a huge range is refused without filling memory.
        // For 0-2 the difference is 2, so at least 3 places must be left. The size never passes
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
    // A line of blanks alone gives no position, which the minimum turns into the line's length,
    // keeping the substr calls in range.
    const std::size_t blanks = std::min(line.find_first_not_of(' '), line.size());
    const std::size_t digits = leadingdigits(line.substr(blanks));
    const std::size_t end = blanks + digits;
    const auto task = wholedecimal(line.substr(blanks, digits), MAX_NUMBER);
    // " 3: ok" has one blank and one digit, so end is 2 and the text starts at 4. "3: " gives task
    // 3 with empty text, which matters as the closing piece of a long line. Without a label the
    // line is returned whole, leading blanks included.
    if (!task || line.substr(end, 2) != ": ")
        return {std::nullopt, std::string(line)};
    return {static_cast<int>(*task), std::string(line.substr(end + 2))};
}

std::optional<SrunSays> srunsays(std::string_view line)
{
    constexpr std::string_view SRUN = "srun: ";
    if (!startswith(line, SRUN))
        return std::nullopt;
    line = trimmed(line.substr(SRUN.size()));
    for (const Prefixed &reader : READERS)
        if (startswith(line, reader.prefix))
            if (auto s = reader.read(line, line.substr(reader.prefix.size())))
                return s;
    // Chatter, not none: none would have the caller treat srun's own line as a task's or a step
    // daemon's.
    return SrunSays{};
}

}  // namespace speedgauge::fleet::slurm
