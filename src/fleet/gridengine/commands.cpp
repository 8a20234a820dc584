/*
 * Turns the text that Grid Engine's commands print into values, and words their failures for
 * people. ask runs a command and sorts its outcome into ok, interrupted, unreachable or another
 * fault. The other functions work on text or values already in hand and keep no state between
 * calls. Most go line by line, split at blanks by fields, and pass over lines that do not have the
 * expected shape, so headers and rulers need no handling of their own. accounted reads an
 * accounting record, and endtext makes a sentence of the result.
 */
#include "fleet/gridengine/commands.hpp"

#include <set>

#include "common/lines.hpp"
#include "common/numbers.hpp"

namespace speedgauge::fleet::gridengine {

namespace {

// fields splits a line at its runs of blanks.
std::vector<std::string_view> fields(std::string_view line)
{
    // The words are views into line, so they are good only as long as the text behind it; what
    // outlives the call is copied into a string.
    std::vector<std::string_view> words;
    while (true) {
        const std::size_t start = line.find_first_not_of(" \t");
        if (start == std::string_view::npos)
            return words;
        line.remove_prefix(start);
        // find_first_of gives npos for the last word, the largest value there is, so min turns it
        // into the end of the line.
        const std::size_t end = std::min(line.find_first_of(" \t"), line.size());
        words.push_back(line.substr(0, end));
        line.remove_prefix(end);
    }
}

// leading is text without the blanks at its start.
std::string_view leading(std::string_view text)
{
    return text.substr(std::min(text.find_first_not_of(" \t"), text.size()));
}

std::optional<long> number(std::string_view text)
{
    const auto n = wholedecimal(text, 999999999999);
    return n ? std::optional<long>(static_cast<long>(*n)) : std::nullopt;
}

}  // namespace

// For queue all.q, the line "all.q@node1 BIP 0/0/8 0.01 lx-amd64 au" gives host node1 with states
// "au"; with five words the states are empty. A host listed again is dropped, so its first line
// counts, and hosts keep the order of the listing.
std::vector<QueueHost> queuehosts(std::string_view listing, const std::string &queue)
{
    std::vector<QueueHost> hosts;
    std::set<std::string> seen;
    alllines(listing, [&](std::string_view line) {
        const auto words = fields(line);
        // QUEUE@HOST QTYPE RESV/USED/TOT LOAD ARCH [STATES]
        if (words.size() < 5 || words.size() > 6)
            return;
        const std::string_view name = words[0];
        const std::size_t at = name.find('@');
        if (at == std::string_view::npos || name.substr(0, at) != queue || at + 1 == name.size())
            return;
        std::string host(name.substr(at + 1));
        if (seen.insert(host).second)
            hosts.push_back({std::move(host), words.size() == 6 ? std::string(words[5]) : ""});
    });
    return hosts;
}

std::string statewords(std::string_view states)
{
    // The letters of qstat -f's states column that keep a job off a queue
    // instance: a (alarm, load above its threshold) keeps it only from new
    // jobs; the others from any.
    static constexpr struct {
        char letter;
        const char *word;
    } WORDS[] = {{'u', "unknown"},
                 {'a', "alarm"},
                 {'A', "alarm"},
                 {'E', "error"},
                 {'d', "disabled"},
                 {'D', "disabled by calendar"},
                 {'s', "suspended"},
                 {'S', "suspended by a subordinate"},
                 {'C', "suspended by calendar"},
                 {'c', "configuration ambiguous"},
                 {'o', "orphaned"}};
    std::string words;
    std::set<std::string> said;
    // Words come in the order of the letters, each once: "auA" gives "alarm, unknown", since a and
    // A share a word. Letters not in the table add nothing, so an empty result does not prove that
    // states was empty.
    for (const char letter : states)
        for (const auto &w : WORDS)
            if (w.letter == letter && said.insert(w.word).second)
                words += (words.empty() ? "" : ", ") + std::string(w.word);
    return words;
}

// The match is on exact text, case included, so the first phrase must stay the same as the one ask
// writes when a command overruns.
bool unreachable(std::string_view error)
{
    // "had no answer in time" is what the fleet says of a command it bounded.
    return error.find("had no answer in time") != std::string_view::npos ||
           error.find("unable to contact qmaster") != std::string_view::npos ||
           error.find("commlib error") != std::string_view::npos ||
           error.find("can't connect to service") != std::string_view::npos ||
           error.find("cannot reach qmaster") != std::string_view::npos;
}

Asked ask(const std::vector<std::string> &argv, const process::Also &also,
          std::chrono::steady_clock::duration bound)
{
    const process::Captured c = process::capture(argv, bound, also);
    Asked a;
    // Both outputs are copied before the outcome is looked at, so a caller has them for a failed
    // command too.
    a.out = c.out;
    a.error = c.error;
    switch (c.how) {
    case process::Captured::How::interrupted:
        a.interrupted = true;
        a.fault = "a stop cut it short";
        return a;
    case process::Captured::How::overran:
        a.fault = argv.front() + " had no answer in time";
        a.unreachable = true;
        return a;
    case process::Captured::How::notstarted:
        a.fault = c.error.empty() ? argv.front() + " cannot be run" : c.error;
        return a;
    case process::Captured::How::ended:
        break;
    }
    // qstat and qsub say a qmaster they cannot reach on standard error, and
    // some versions exit 0 all the same.
    a.ok = c.status == 0 && !unreachable(c.error);
    // A command that exits 0 but complains of its qmaster lands here as well, and its own error
    // text becomes the fault. The status is named only when standard error was empty.
    if (!a.ok) {
        a.fault = c.error.empty()
                      ? argv.front() + " failed (status " + std::to_string(c.status) + ")"
                      : c.error;
        a.unreachable = unreachable(c.error);
    }
    return a;
}

std::map<long, std::string> jobstates(std::string_view listing)
{
    std::map<long, std::string> states;
    alllines(listing, [&](std::string_view line) {
        const auto words = fields(line);
        // JOB PRIOR NAME USER STATE DATE TIME [QUEUE] [SLOTS] [TASKS]
        if (words.size() < 5)
            return;
        if (const auto id = number(words[0]))
            states[*id] = std::string(words[4]);
    });
    return states;
}

std::string waitreason(std::string_view detail)
{
    std::string reason;
    bool within = false;
    alllines(detail, [&](std::string_view line) {
        // An indented line belongs to the section above it, and any other line, a blank one
        // included, opens or closes a section. within must therefore hold its value from one line
        // to the next.
        const bool continued = !line.empty() && (line[0] == ' ' || line[0] == '\t');
        if (!continued)
            within = line.rfind("scheduling info:", 0) == 0 || line.rfind("error reason", 0) == 0;
        if (!within)
            return;
        // Only a section's first line has a label to cut off at its colon; a continued line keeps
        // its colons as part of the reason.
        std::string_view text = continued ? line : line.substr(line.find(':') + 1);
        text = leading(text);
        text = trimmed(text);
        // The queues a job pinned to one queue instance was never meant for
        // say nothing of why it waits.
        if (text.find("not contained in its hard queue list") != std::string_view::npos)
            return;
        // The length is tested before the text is added, so the reason may run past 400 by one
        // entry but is never cut inside one.
        if (!text.empty() && reason.size() < 400)
            reason += (reason.empty() ? "" : "; ") + std::string(text);
    });
    return reason;
}

std::string exclusiveresource(std::string_view complexes)
{
    std::string name;
    alllines(complexes, [&](std::string_view line) {
        const auto words = fields(line);
        // NAME SHORTCUT TYPE RELOP REQUESTABLE CONSUMABLE DEFAULT URGENCY
        if (name.empty() && words.size() >= 6 && words[0][0] != '#' && words[3] == "EXCL" &&
            words[4] != "NO")
            name = std::string(words[0]);
    });
    return name;
}

std::set<std::string> exclusivehosts(std::string_view listing, const std::string &name)
{
    std::set<std::string> hosts;
    std::string host;
    alllines(listing, [&](std::string_view line) {
        const auto words = fields(line);
        // This test must come first: a line with a word in it is not empty, so line.front() below
        // is defined.
        if (words.empty())
            return;
        // A host's name starts at the margin and its resources are indented beneath it, so host
        // carries over to the lines that follow.
        if (line.front() != ' ' && line.front() != '\t') {
            host = std::string(words[0]);
            return;
        }
        for (const std::string_view word : words) {
            const std::size_t colon = word.find(':');
            // With name "exclusive", the word "hc:exclusive=1.000000" is compared from after its
            // colon for ten characters, "exclusive=". Taking in the equals sign keeps a longer
            // name such as "exclusive2" from matching.
            if (colon != std::string_view::npos &&
                word.substr(colon + 1, name.size() + 1) == name + "=")
                hosts.insert(host);
        }
    });
    return hosts;
}

Accounted accounted(std::string_view record)
{
    Accounted a;
    bool status = false;
    alllines(record, [&](std::string_view line) {
        const auto words = fields(line);
        if (words.size() < 2)
            return;
        if (words[0] == "exit_status") {
            if (const auto n = number(words[1])) {
                a.exitstatus = static_cast<int>(*n);
                status = true;
            }
        } else if (words[0] == "failed") {
            a.failed = static_cast<int>(number(words[1]).value_or(0));
            const std::size_t colon = line.find(':');
            // "failed 37 : qmaster enforced h_rt limit" gives 37 from the second word and the text
            // from after the colon; without a colon the text is empty.
            std::string_view text = colon == std::string_view::npos ? "" : line.substr(colon + 1);
            text = leading(text);
            a.failedtext = std::string(trimmed(text));
        }
    });
    // Only an exit_status that reads as a number makes the record known; a failed line alone does
    // not.
    a.known = status;
    return a;
}

// The order of the tests decides: a time limit is told before other failures, and a failure before
// the exit status, which is read only when failed is 0.
std::string endtext(const Accounted &a, int timelimit)
{
    if (!a.known)
        return "Grid Engine did not say how it ended";
    // Failure 37 is the qmaster's enforced limit, h_rt among them.
    if (a.failed == 37 || (a.failed != 0 && a.failedtext.find("h_rt") != std::string::npos))
        return "timed out after " + std::to_string(timelimit) +
               " min (Grid Engine's h_rt; qacct: " + a.failedtext + ")";
    if (a.failed != 0)
        return "failed (" + std::to_string(a.failed) +
               (a.failedtext.empty() ? "" : ": " + a.failedtext) + ")";
    // A status above 128 is taken as 128 plus the signal, so 137 reads as signal 9, while 128
    // itself is still an exit code.
    if (a.exitstatus > 128)
        return "Killed by signal " + std::to_string(a.exitstatus - 128);
    return a.exitstatus == 0 ? "Completed"
                             : "Exited with exit code " + std::to_string(a.exitstatus);
}

}  // namespace speedgauge::fleet::gridengine
