/*
 * Turns srun's two output streams into task output for the gathering and into a state of the run.
 * Each stream has its own splitter, which hands on lines as the data comes in. Standard output
 * holds only task lines, while a line of standard error is tried first as a message of srun, then
 * as a labelled task line. Messages of srun update the state, and the nodes they give to tasks are
 * used later to tell which tasks a failed node takes down. Closing comes last, since it hands on
 * the lines still open.
 */
#include "fleet/slurm/output.hpp"

#include <algorithm>

#include "common/lines.hpp"
#include "common/numbers.hpp"
#include "fleet/slurm/says.hpp"

namespace speedgauge::fleet::slurm {

namespace {

// taskin is the task a message of srun names ("Task 5 reported ..."), if any.
std::optional<int> taskin(std::string_view text)
{
    // Only the first place of each word is tried. In "Task launch for StepId=9.0" no digit follows
    // "Task ", so the search goes on with "task ".
    for (const std::string_view word : {"Task ", "task "}) {
        const auto at = text.find(word);
        if (at == std::string_view::npos)
            continue;
        const std::string_view rest = text.substr(at + word.size());
        const std::size_t digits = leadingdigits(rest);
        // Nine digits at most always fit an int.
        if (digits > 0 && digits < 10)
            return static_cast<int>(*wholedecimal(rest.substr(0, digits)));
    }
    return std::nullopt;
}

}  // namespace

void SrunOutput::out(std::string_view data)
{
    out_.add(data, [this](std::string_view line, bool cut) { onout(line, cut); });
}

void SrunOutput::err(std::string_view data)
{
    err_.add(data, [this](std::string_view line, bool) { onerr(line); });
}

void SrunOutput::close()
{
    out_.end([this](std::string_view line, bool cut) { onout(line, cut); });
    err_.end([this](std::string_view line, bool) { onerr(line); });
}

void SrunOutput::onout(std::string_view line, bool cut)
{
    const Labelled l = unlabel(line);
    // A cut line is not credited to a task even when its label could be read.
    if (cut || !l.task) {
        gathering_.untasked(l.text, cut);
        return;
    }
    // A piece shorter than PIECE ends its line.
    if (l.text.size() < PIECE)
        gathering_.line(*l.task, Output::out, l.text);
    else
        gathering_.bytes(*l.task, Output::out, l.text);
}

void SrunOutput::onerr(std::string_view line)
{
    // Looked for before the line is sorted, so that it is found in a task's or step daemon's line
    // as well as in srun's own.
    if (line.find("DUE TO TIME LIMIT") != std::string_view::npos)
        state_.timelimit = true;
    if (const auto says = srunsays(line)) {
        tell(*says, line);
        return;
    }
    const Labelled l = unlabel(line);
    // The whole line is passed on, with the task its text names, if it names one.
    if (!l.task) {
        gathering_.clientsaid(line, Gathering::Said::collapsed, taskin(line));
        return;
    }
    // The step daemon's messages, which srun labels with the task, are
    // Slurm's own, and repeat over the nodes.
    if (l.text.rfind("slurmstepd", 0) == 0) {
        gathering_.tasksaid(*l.task, l.text);
        return;
    }
    if (l.text.size() < PIECE)
        gathering_.line(*l.task, Output::err, l.text);
    else
        gathering_.bytes(*l.task, Output::err, l.text);
}

void SrunOutput::tell(const SrunSays &says, std::string_view line)
{
    using What = SrunSays::What;
    using Said = Gathering::Said;
    // Most messages are only kept; the cases below raise this to shown for those that tell of a
    // fault.
    Said said = Said::kept;
    const int tasks = gathering_.tasks();
    switch (says.what) {
    case What::queued:
        state_.job = says.job;
        state_.queued = true;
        break;
    case What::allocated:
        state_.job = says.job;
        state_.allocated = true;
        // With 4 tasks and 8 nodes announced, the count becomes 4 and the node list is dropped, as
        // it would name nodes without a task. Without a task count yet, both are taken as srun
        // gave them.
        state_.nodecount = tasks > 0 ? std::min(says.nodecount, tasks) : says.nodecount;
        state_.nodelist = state_.nodecount == says.nodecount ? says.nodelist : "";
        break;
    case What::stepwaits:
        state_.job = says.job;
        state_.stepwaits = says.message;
        break;
    case What::launched:
        if (!says.step.empty())
            state_.step = says.step;
        for (int t : says.tasks)
            gathering_.node(t, says.node);
        break;
    case What::ended:
        for (int t : says.tasks) {
            if (!gathering_.ours(t))
                continue;
            // A launch or node failure says more than the end that follows it.
            if (broken_.count(t) == 0)
                state_.ends[t] = says.message;
            // The end names the node too, which fills the gap when no launch line gave it. A node
            // already known stays.
            if (gathering_.nodeof(t).empty())
                gathering_.node(t, says.node);
        }
        if (says.message != "Completed")
            said = Said::shown;
        break;
    case What::launchfailed:
    case What::nodefailed:
        // These messages name a node but no tasks, so the tasks are found by the nodes recorded so
        // far. The first failure of a task is the one kept, and it replaces an end noted earlier.
        for (int t = 0; t < tasks; t++)
            if (gathering_.nodeof(t) == says.node && broken_.insert(t).second)
                state_.ends[t] = says.what == What::nodefailed
                                     ? "the node failed"
                                     : "the task could not be started: " + says.message;
        said = Said::shown;
        break;
    case What::timelimit:
        state_.timelimit = true;
        break;
    case What::error:
        state_.lasterror = says.message;
        // Returns instead of breaking, since the call after the switch would pass the same line on
        // a second time.
        gathering_.clientsaid(line, Said::collapsed, taskin(says.message));
        return;
    case What::chatter:
        break;
    }
    gathering_.clientsaid(line, said);
}

}  // namespace speedgauge::fleet::slurm
