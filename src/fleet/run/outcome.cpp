/*
 * Words a finished run for people and for the shell, from one RunOutcome that nothing here
 * changes. words chooses by how the run ended and puts the reason, the caller's lastwords and the
 * finding of the last look in order; status makes the exit status from the same fields. The
 * helpers take their nouns and verbs from Naming, so one set of sentences serves several engines.
 * What the last look found decides whether units are said to be ended or may still be there, so
 * o.left has to be filled in before either is called.
 */
#include "fleet/run/outcome.hpp"

#include <cstdlib>

#include "common/display.hpp"
#include "common/numbers.hpp"

namespace speedgauge::fleet {

namespace {

std::string itis(bool plural)
{
    return plural ? "they are " : "it is ";
}

std::string joined(const std::vector<std::string> &ids)
{
    std::string text;
    for (const std::string &id : ids)
        text += (text.empty() ? "" : " ") + id;
    return text;
}

// confirmed tells whether what the run ended was seen to end.
bool confirmed(const RunOutcome &o)
{
    return o.left.state != Left::State::unknown;
}

// leftwords says what the last look found, when it is worth a word.
std::string leftwords(const RunOutcome &o, const Naming &n)
{
    // Three answers come from here: no words when nothing was left, one sentence when it was seen
    // to end, and for the unknown state a reason, what may remain and the command that ends it,
    // built below the switch.
    const Left &l = o.left;
    const std::string them = l.plural ? "them" : "it";
    switch (l.state) {
    case Left::State::nothing:
        return "";
    case Left::State::ended:
        return l.named + " was still there after the tasks ended: " + itis(l.plural) + n.ended;
    case Left::State::unknown:
        break;
    }
    std::string why;
    std::string answers = " once " + n.controller + " answers";
    // The widest cause is told first: a controller the run gave up on, then one that only the last
    // look could not reach, then units still listed after they were told to end.
    if (!o.gaveup.empty()) {
        why = n.controller + " could not be reached for " + std::to_string(o.gaveupafter) + " s (" +
              display::visible(o.gaveup) + ")";
        answers = " once it answers";
    } else if (!l.unreachable.empty()) {
        why = n.controller + " cannot be reached (" + display::visible(l.unreachable) + ")";
    } else if (l.stilllisted) {
        why = n.scheduler + " still lists " + them + " after a " + n.end;
    } else {
        why = "it was not looked at again";
    }
    return why + ": " + l.named + " may still be there; " + n.end + " " + them + " with '" +
           l.byhand + "'" + answers;
}

// stopwords says what a stop ended.
std::string stopwords(const RunOutcome &o, const Naming &n)
{
    // With one handle the whole run is a single unit, so the sentence is about o.named; otherwise
    // it is about the list in endedids.
    if (n.onehandle) {
        if (!o.hadunit)
            return n.client + " is stopped before " + n.scheduler + " gave it a " + n.unit;
        // When the end was not confirmed only the client is said to be stopped, and leftwords adds
        // what may remain.
        return confirmed(o) ? o.named + " is " + n.ended + n.keeps : n.client + " is stopped";
    }
    if (o.endedids.empty())
        return "no " + n.unit + " of the run was left";
    // An end that was not seen gives an empty text here, and words then leaves out the part
    // together with its semicolon.
    return confirmed(o)
               ? "the " + n.unit + "s left are " + n.ended + " (" + joined(o.endedids) + ")"
               : "";
}

// waitwords says that the run gave up waiting.
std::string waitwords(const RunOutcome &o, const Naming &n)
{
    const std::string waited = "gave up after waiting " + minutestext(o.waitminutes) + " min for ";
    if (n.onehandle) {
        // The scheduler's own reason comes first; without one, a run that never had a unit is told
        // apart from one whose unit waited for no stated reason.
        const std::string why = !o.reason.empty() ? display::visible(o.reason)
                                : !o.hadunit      ? n.client + " named no " + n.unit
                                                  : "no reason given";
        return waited + o.named + " (" + why + "); " +
               (o.hadunit && confirmed(o) ? "it is " + n.ended : n.client + " is stopped") +
               n.keeps + (o.unavailable.empty() ? "" : "; " + o.unavailable);
    }
    // Zero counts as plural too, as in "0 jobs"; only exactly one task takes "it is".
    const bool plural = o.waitedout != 1;
    return waited + counted(o.waitedout, n.unit.c_str(), (n.unit + "s").c_str()) + " to start; " +
           (confirmed(o) ? itis(plural) + n.ended
                         : std::string(plural ? "they" : "it") + " may still be there");
}

// neverwords says that the scheduler can never run the request.
std::string neverwords(const RunOutcome &o, const Naming &n)
{
    // A run with one handle is spoken of as "it" however many tasks it has, for its tasks share
    // the one unit.
    return n.scheduler + " can never run this request (" + o.named +
           " pending: " + display::visible(o.reason) + "); " +
           (confirmed(o) ? itis(o.never != 1 && !n.onehandle) + n.ended
                         : std::string("it may still be there"));
}

}  // namespace

std::vector<std::string> words(const RunOutcome &o, const Naming &n, const std::string &lastwords)
{
    std::vector<std::string> lines;
    using How = RunOutcome::How;
    switch (o.how) {
    // The braces give what a scope of its own; without them the later cases would jump past its
    // initialisation, which C++ does not allow.
    case How::stopped: {
        const std::string what = stopwords(o, n);
        // With signal 2 and no units ended, an engine without one handle whose unit is "job" gives
        // "stopped by signal 2; no job of the run was left; " and then lastwords, all on one line.
        lines.push_back("stopped by signal " + std::to_string(o.signal) + "; " +
                        (what.empty() ? "" : what + "; ") + lastwords);
        break;
    }
    case How::notstarted:
        // Three endings for the fault: nothing was submitted, so it stands alone; the submitted
        // units were seen to end; or they are listed as units that may still be there.
        lines.push_back(o.fault + (o.endedids.empty() ? ""
                                   : confirmed(o)
                                       ? "; the " + n.unit + "s submitted are " + n.ended + " (" +
                                             joined(o.endedids) + ")"
                                       : "; the " + n.unit + "s submitted may still be there: " +
                                             joined(o.endedids)));
        lines.push_back(lastwords);
        break;
    case How::failed:
        lines.push_back(o.fault);
        lines.push_back(lastwords);
        break;
    case How::never:
        lines.push_back(neverwords(o, n));
        lines.push_back(lastwords);
        break;
    case How::waitedout:
        lines.push_back(waitwords(o, n));
        lines.push_back(lastwords);
        break;
    case How::ran:
        // Some tasks can be given up at the wait while others ran, so a run that counts as ran may
        // still have this line before its summary.
        if (o.waitedout > 0)
            lines.push_back(waitwords(o, n));
        lines.push_back(lastwords);
        break;
    }
    // What the last look found comes last, whatever the ending was, and adds no line when there is
    // nothing to say.
    if (const std::string after = leftwords(o, n); !after.empty())
        lines.push_back(after);
    return lines;
}

stops::Outcome status(const RunOutcome &o)
{
    // The signal is tested first, so a stopped run ends by its signal even when units were also
    // given up or left.
    if (o.how == RunOutcome::How::stopped)
        return stops::Outcome::stopped(o.signal);
    if (o.how != RunOutcome::How::ran)
        return EXIT_FAILURE;
    // A run that ran still fails if one task was given up, the controller was lost, or the last
    // look could not tell that the units are gone. Units found late but seen to end (State::ended)
    // do not make it fail.
    const bool givenup =
        o.waitedout > 0 || o.never > 0 || !o.gaveup.empty() || o.left.state == Left::State::unknown;
    return givenup ? EXIT_FAILURE : EXIT_SUCCESS;
}

}  // namespace speedgauge::fleet
