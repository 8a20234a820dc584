#include "fleet/slurm/collector.hpp"

#include <cerrno>
#include <cstring>

#include "common/display.hpp"
#include "common/io.hpp"
#include "common/lines.hpp"
#include "fleet/lines/parse.hpp"
#include "fleet/lines/rawform.hpp"
#include "fleet/slurm/says.hpp"

namespace speedgauge::fleet {

std::optional<std::string> Joiner::add(int task, std::string_view piece)
{
    // A task that never ends a line is not held without end: past this a
    // line is cut, far above any report's few kilobytes.
    constexpr std::size_t MAX_JOINED = 64 << 20;
    auto found = open_.find(task);
    if (piece.size() == PIECE && (found == open_.end() || found->second.size() < MAX_JOINED)) {
        if (found == open_.end())
            found = open_.emplace(task, std::string()).first;
        found->second.append(piece);
        return std::nullopt;
    }
    if (found == open_.end())
        return std::string(piece);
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
    open_.clear();
    return lines;
}

std::vector<Silent> silenttasks(int expected, const TaskNews &news)
{
    std::vector<Silent> silent;
    for (int t = 0; t < expected; t++) {
        if (news.lines.count(t) != 0)
            continue;
        Silent s{t, "", ""};
        if (const auto node = news.nodes.find(t); node != news.nodes.end())
            s.node = node->second;
        const auto end = news.ends.find(t);
        s.why = end != news.ends.end() ? end->second : "srun did not say how it ended";
        if (const auto said = news.said.find(t); said != news.said.end()) {
            s.why += "; it said: ";
            for (std::size_t i = 0; i < said->second.size(); i++)
                s.why += (i > 0 ? " | " : "") + said->second[i];
        }
        silent.push_back(std::move(s));
    }
    return silent;
}

Collector::Collector(int rawfd, std::string rawname) : rawfd_(rawfd), rawname_(std::move(rawname))
{
}

std::string Collector::nodeof(int task) const
{
    const auto found = news.nodes.find(task);
    return found == news.nodes.end() ? "" : found->second;
}

namespace {

// splitlines hands on each whole line of pending and data, without its
// newline, and keeps what is left.
template <typename F> void splitlines(std::string &pending, std::string_view data, F &&online)
{
    pending.append(data);
    const std::size_t rest = eachline(pending, online).size();
    pending.erase(0, pending.size() - rest);
}

std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.remove_suffix(1);
    return text;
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
    if (!writeall(rawfd_, line + "\n") && fault.empty())
        fault = "cannot write " + rawname_ + ": " + std::strerror(errno);
    lineno_++;
    entries.push_back({{rawname_, lineno_}, parseline(line)});
}

void Collector::keep(int task, std::string text)
{
    if (!text.empty() && text.back() == '\r')
        text.pop_back();
    // A blank line says nothing, and is left out of the raw file too.
    if (text.find_first_not_of(" \t") == std::string::npos)
        return;
    news.lines[task]++;
    if (task < 0) {
        writeraw(text);
        return;
    }
    if (parseline(text).record) {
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
    if (!l.task) {
        keep(-1, std::move(l.text));
    } else if (auto whole = joiner_.add(*l.task, l.text)) {
        keep(*l.task, std::move(*whole));
    }
}

void Collector::onerr(std::string_view line)
{
    if (line.find("DUE TO TIME LIMIT") != std::string_view::npos)
        timelimit = true;
    if (const auto says = srunsays(line)) {
        tell(*says, line);
        return;
    }
    const Labelled l = unlabel(line);
    if (l.task)
        taskerror(*l.task, l.text);
    else if (!trimmed(line).empty())
        shown.push_back(display::visible(line));
}

void Collector::tell(const SrunSays &says, std::string_view line)
{
    using What = SrunSays::What;
    switch (says.what) {
    case What::queued:
        job = says.job;
        queued = true;
        break;
    case What::allocated:
        job = says.job;
        allocated = true;
        nodelist = says.nodelist;
        nodecount = says.nodecount;
        break;
    case What::launched:
        for (int t : says.tasks)
            news.nodes[t] = says.node;
        break;
    case What::ended:
        for (int t : says.tasks) {
            // A launch or node failure says more than the end that follows it.
            if (broken_.count(t) == 0)
                news.ends[t] = says.message;
            news.nodes.emplace(t, says.node);
        }
        if (says.message != "Completed")
            shown.push_back(display::visible(line));
        break;
    case What::launchfailed:
    case What::nodefailed:
        for (const auto &[t, node] : news.nodes)
            if (node == says.node && broken_.insert(t).second)
                news.ends[t] = says.what == What::nodefailed
                                   ? "the node failed"
                                   : "the task could not be started: " + says.message;
        shown.push_back(display::visible(line));
        break;
    case What::timelimit:
        timelimit = true;
        break;
    case What::error:
        lastsrunerror = says.message;
        shown.push_back(display::visible(line));
        break;
    case What::chatter:
        break;
    }
}

void Collector::taskerror(int task, const std::string &text)
{
    if (auto &said = news.said[task]; said.size() < MAX_SAID)
        said.push_back(text);
    const std::string node = nodeof(task);
    shown.push_back(display::visible(node.empty() ? "task " + std::to_string(task) : node) + ": " +
                    display::visible(text));
}

}  // namespace speedgauge::fleet
