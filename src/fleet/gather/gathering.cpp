/*
 * Joins the pieces that tasks print into lines, writes what standard output brings to the raw file
 * and hands each entry, parsed, to the sink as it goes. Unfinished lines wait in open_ by task and
 * output until bytes or line completes them; keep then sorts standard output into reports and
 * other lines, while taskerror handles standard error. Both entry paths end in entered, which
 * alone advances the file's size and line number. Client messages go through own, which folds
 * repeats. Per-task limits turn floods into counts, so closeoutputs must run at the end, while the
 * raw descriptor is still open, to write them.
 */
#include "fleet/gather/gathering.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/display.hpp"
#include "common/io.hpp"
#include "common/lines.hpp"
#include "common/numbers.hpp"
#include "fleet/lines/parse.hpp"
#include "fleet/lines/rawform.hpp"

namespace speedgauge::fleet {

namespace {

// readwhole reads a line that was set aside whole.
Reading readwhole(const SetAside &whole)
{
    // Adding to the file left its offset at the end, so it must go back to the start, or the read
    // would find nothing.
    if (lseek(whole.fd(), 0, SEEK_SET) != 0)
        return {std::nullopt, "the line could not be read again"};
    std::vector<Entry> entries = readentries(whole.fd(), "");
    if (entries.empty())
        return {std::nullopt, "a blank line"};
    return std::move(entries.front().reading);
}

// messageof is a message with each run of digits as N, so that the lines of
// one message that name other tasks, jobs or counts are one.
std::string messageof(std::string_view text)
{
    // "job 42 waits for 3 nodes" and "job 7 waits for 12 nodes" both become "job N waits for N
    // nodes", and so share one key in repeats_.
    std::string message;
    for (std::size_t i = 0; i < text.size(); i++) {
        if (const std::size_t digits = leadingdigits(text.substr(i)); digits > 0) {
            message += 'N';
            // The loop's own i++ steps over the last digit: for "42" at i, digits is 2, i moves by
            // 1 here and by 1 there.
            i += digits - 1;
        } else {
            message += text[i];
        }
    }
    return message;
}

// shortened is the start of a line of standard error that is passed on.
std::string shortened(const Joined &line)
{
    if (!line.cut && line.text.size() <= MAX_ERROR_TEXT)
        return line.text;
    return line.text.substr(0, MAX_ERROR_TEXT) + "...";
}

}  // namespace

// places_ is built from the member rawname_, since the parameter has been moved from by then.
// Members are initialised in the order the class declares them, so rawname_ must stay declared
// before places_.
Gathering::Gathering(int rawfd, std::string rawname, EntrySink sink, std::string client)
    : rawfd_(rawfd), rawname_(std::move(rawname)), sink_(std::move(sink)),
      client_(std::move(client)), places_(std::make_shared<Places>(rawname_))
{
}

void Gathering::node(int task, const std::string &name)
{
    if (ours(task))
        nodes_[task] = name;
}

std::string Gathering::nodeof(int task) const
{
    // Looked up with find, not [], so that asking about a task that has no name yet adds no entry;
    // the empty name is what who and tasksaid test for.
    const auto found = nodes_.find(task);
    return found == nodes_.end() ? "" : found->second;
}

int Gathering::lines(int task) const
{
    const auto found = lines_.find(task);
    return found == lines_.end() ? 0 : found->second;
}

std::vector<std::string> Gathering::said(int task) const
{
    const auto found = said_.find(task);
    return found == said_.end() ? std::vector<std::string>{} : found->second;
}

// An open line passes through up to three states: all of it in text while it fits MAX_KEPT_TEXT;
// then cut, with its start in text and, for a possible report, all of it in whole; then cut with
// whole given up, when further bytes are only counted. The line that ends it comes through here
// too, so the limits hold for its last piece.
void Gathering::grow(Open &open, std::string_view part, Output output)
{
    // A part is taken a slice at a time, so that what is held of an open
    // line stays within twice MAX_KEPT_TEXT however large the part.
    for (; part.size() > MAX_KEPT_TEXT; part.remove_prefix(MAX_KEPT_TEXT))
        grow(open, part.substr(0, MAX_KEPT_TEXT), output);
    // The length counts bytes that are not kept as well, so that MAX_LINE_BYTES is measured on the
    // real line and a message about a lost line can give its true size.
    open.length += part.size();
    Joined &line = open.line;
    line.length = open.length;
    if (line.whole) {
        // Past MAX_LINE_BYTES the line is no report: only its start counts.
        if (open.length > MAX_LINE_BYTES) {
            // lost stays empty here, unlike after a failed add, so keep lists the line by its
            // start instead of naming it as a report that could not be kept.
            line.whole.reset();
        } else if (!line.whole->add(part)) {
            line.lost = line.whole->fault();
            line.whole.reset();
        }
        return;
    }
    if (line.cut)
        return;
    line.text.append(part);
    if (line.text.size() <= MAX_KEPT_TEXT)
        return;
    line.cut = true;
    // A line of standard output that may be a report is set aside whole;
    // of standard error, only the start is kept. Whether it may be one is
    // told by its first MAX_KEPT_TEXT bytes, which the line goes on past,
    // wherever the part that took it past them ends.
    if (output == Output::out && mayreport(std::string_view(line.text).substr(0, MAX_KEPT_TEXT))) {
        auto whole = std::make_shared<SetAside>(places_);
        // text still holds everything received so far, more than MAX_KEPT_TEXT bytes, and must be
        // added before the resize below drops the end of it.
        if (whole->add(line.text))
            line.whole = std::move(whole);
        else
            line.lost = whole->fault();
    }
    line.text.resize(MAX_KEPT_TEXT);
}

void Gathering::bytes(int task, Output output, std::string_view data)
{
    if (!ours(task))
        return;
    // One call may hold several lines and a tail: "b\nc\nd" after an earlier "a" ends the line
    // "ab", gives "c" whole, and leaves "d" in open_ for the next call.
    while (!data.empty()) {
        const std::size_t newline = data.find('\n');
        if (newline == std::string_view::npos) {
            grow(open_[std::make_pair(task, output)], data, output);
            return;
        }
        line(task, output, data.substr(0, newline));
        data.remove_prefix(newline + 1);
    }
}

void Gathering::line(int task, Output output, std::string_view end)
{
    if (!ours(task))
        return;
    // end is the last piece of the line, without its newline. What was open is moved out and
    // erased before the line is handled, so the task's next line starts from nothing.
    const auto found = open_.find(std::make_pair(task, output));
    Joined whole;
    if (found == open_.end() && end.size() <= MAX_KEPT_TEXT) {
        // A line that came whole goes on as it came.
        whole.text = std::string(end);
        whole.length = end.size();
    } else {
        Open open;
        if (found != open_.end()) {
            open = std::move(found->second);
            open_.erase(found);
        }
        grow(open, end, output);
        whole = std::move(open.line);
    }
    if (output == Output::out)
        keep(task, std::move(whole));
    else
        taskerror(task, whole);
}

void Gathering::untasked(std::string_view line, bool cut)
{
    // Task -1 stands for no task: such a line is counted and limited under that number, but is
    // written as it came and is not put in reported_ or printedother_.
    keep(-1, Joined{std::string(line), cut, nullptr});
}

void Gathering::clientsaid(std::string_view line, Said how, std::optional<int> task)
{
    // Kept before anything else, whatever how says: own may make the standard error file, which is
    // filled from the held text, and this line has to be in it.
    keeperr(line);
    switch (how) {
    case Said::kept:
        return;
    case Said::shown:
        show(display::visible(line));
        return;
    case Said::collapsed:
        if (!trimmed(line).empty())
            own(display::visible(line), std::string(line), task);
        return;
    }
}

void Gathering::tasksaid(int task, std::string_view text)
{
    if (!ours(task))
        return;
    if (auto &said = said_[task]; said.size() < MAX_SAID)
        said.emplace_back(text.substr(0, MAX_ERROR_TEXT));
    keeperr(nodeof(task).empty() ? "task " + std::to_string(task) + ": " + std::string(text)
                                 : nodeof(task) + ": " + std::string(text));
    own(who(task) + ": " + display::visible(text), std::string(text), task);
}

void Gathering::closeoutputs()
{
    // Lines still open had no newline before the output ended, and are handled as complete ones.
    // This comes first because it can still raise the counts in more_ and unpassed_, add repeats
    // and add to the standard error file, all of which are settled below.
    for (auto &[key, open] : open_) {
        if (key.second == Output::out)
            keep(key.first, std::move(open.line));
        else
            taskerror(key.first, open.line);
    }
    open_.clear();
    tellrepeats();
    if (stderrfd_ >= 0) {
        if (stderrleft_ > 0) {
            const std::string note = "speedgauge-fleet: " + std::to_string(stderrleft_) +
                                     " more lines, past " + std::to_string(MAX_STDERR_BYTES >> 20) +
                                     " MiB, not kept\n";
            writeall(stderrfd_, note);
        }
        close(stderrfd_);
        stderrfd_ = -1;
    }
    for (const auto &[task, count] : more_)
        writeraw(morelinestext(nodeof(task), task, count));
    more_.clear();
    for (const auto &[task, count] : unpassed_)
        show(who(task) + ": " + std::to_string(count) + " more lines on standard error, not shown");
    unpassed_.clear();
}

void Gathering::show(std::string line)
{
    // With no onshown_ to take it, the line waits in shown_.
    if (onshown_)
        onshown_(line);
    else
        shown_.push_back(std::move(line));
}

void Gathering::writeraw(const std::string &line)
{
    writeraw(line, parseline(line));
}

void Gathering::writeraw(const std::string &line, Reading reading)
{
    // After a write that failed, none is tried: the file would have a hole.
    const std::string whole = line + "\n";
    // The && skips the write once fault_ is set, but entered is called all the same, so the sink
    // still gets lines that the file does not.
    entered(fault_.empty() && writeall(rawfd_, whole), whole.size(), std::move(reading));
}

void Gathering::entered(bool written, std::uint64_t bytes, Reading reading)
{
    if (written) {
        written_++;
        size_ += bytes;
    } else if (fault_.empty()) {
        // errno is read before ftruncate can change it. size_ counts only whole lines written: at
        // 300 bytes, a write of 120 that stops after 50 leaves 350, and the file is cut back to
        // 300.
        fault_ = "cannot write " + rawname_ + ": " + std::strerror(errno);
        // What a full disk took of the line is cut off: the file ends on a
        // whole line.
        if (ftruncate(rawfd_, static_cast<off_t>(size_)) != 0)
            fault_ += "; it could not be cut back to its last whole line (" +
                      std::string(std::strerror(errno)) + ")";
    }
    // Counted for a line that was not written too, so each entry handed to the sink has its own
    // number.
    lineno_++;
    if (reading.raw && reading.raw->kind == RawLine::Kind::absent)
        absent_++;
    sink_({{rawname_, lineno_}, std::move(reading)});
}

std::string Gathering::who(int task) const
{
    const std::string node = nodeof(task);
    return display::visible(node.empty() ? "task " + std::to_string(task) : node);
}

void Gathering::keep(int task, Joined line)
{
    std::string &text = line.text;
    // Only an uncut line is trimmed of its carriage return or judged blank: the text of a cut one
    // stops in the middle, so its last byte is not the line's end.
    if (!line.cut && !text.empty() && text.back() == '\r')
        text.pop_back();
    // A blank line says nothing, and is left out of the raw file too.
    if (!line.cut && text.find_first_not_of(" \t") == std::string::npos)
        return;
    lines_[task]++;
    if (!line.cut) {
        if (Reading reading = parseline(text); reading.record)
            report(task, line, std::move(reading));
        else
            other(task, text);
        return;
    }
    // mayreport judged only the start. When the whole line gives no record after all, it falls
    // through and is listed by its start like other text.
    if (line.whole) {
        if (Reading reading = readwhole(*line.whole); reading.record) {
            report(task, line, std::move(reading));
            return;
        }
    }
    if (!line.lost.empty() && task >= 0) {
        // A line that may be a report and could not be kept whole is named
        // for why, not read as a line cut short.
        printedother_.insert(task);
        writeraw(nolinetext(nodeof(task), task,
                            "its line of " + std::to_string(line.length) +
                                " bytes may be a report but could not be kept whole (" + line.lost +
                                ")"));
        return;
    }
    other(task, text);
}

void Gathering::report(int task, const Joined &line, Reading reading)
{
    if (task >= 0)
        reported_.insert(task);
    if (!line.whole) {
        writeraw(line.text, std::move(reading));
        return;
    }
    // A long report goes to the raw file from where it was set aside.
    bool copied = fault_.empty() && lseek(line.whole->fd(), 0, SEEK_SET) == 0;
    char buffer[65536];
    ssize_t n = 0;
    // Starts at 1 for the newline written after the copy. A report of 200000 bytes read in full
    // buffers takes three of 65536 and one of 3392, and bytes ends at 200001.
    std::uint64_t bytes = 1;
    while (copied && (n = read(line.whole->fd(), buffer, sizeof buffer)) > 0) {
        copied = writeall(rawfd_, std::string_view(buffer, static_cast<std::size_t>(n)));
        bytes += static_cast<std::uint64_t>(n);
    }
    // n is 0 only at the end of the set-aside file; a read error leaves it negative. Either
    // failure goes to entered as not written, which cuts off the part already copied.
    entered(copied && n == 0 && writeall(rawfd_, std::string_view("\n")), bytes,
            std::move(reading));
}

void Gathering::other(int task, const std::string &text)
{
    if (task >= 0)
        printedother_.insert(task);
    // Each task gets MAX_LISTED such lines in the raw file; the rest are only counted, and
    // closeoutputs writes that count as one line. Reports do not pass here and are not limited.
    if (listed_[task] == MAX_LISTED) {
        more_[task]++;
        return;
    }
    listed_[task]++;
    writeraw(task < 0 ? text : tasklinetext(nodeof(task), task, text));
}

void Gathering::taskerror(int task, const Joined &line)
{
    // Kept before the limits below, which bound only what said_ holds and what is shown.
    keeperr(who(task) + ": " + line.text);
    const std::string text = shortened(line);
    if (auto &said = said_[task]; said.size() < MAX_SAID)
        said.push_back(text);
    if (passed_[task] == MAX_PASSED) {
        unpassed_[task]++;
        return;
    }
    passed_[task]++;
    show(who(task) + ": " + display::visible(text));
}

void Gathering::own(const std::string &shownline, const std::string &message,
                    std::optional<int> task)
{
    // The first message of a key is shown as it came, and later ones only counted: said three
    // times, it is shown once and more is 2. The file of standard error is asked for as soon as a
    // line is held back, so that the line can be read somewhere.
    const std::string key = messageof(message);
    auto found = repeats_.find(key);
    if (found == repeats_.end() && repeats_.size() >= MAX_MESSAGES) {
        // Past as many messages as are told apart, the first few more are
        // passed on, and the others counted.
        if (othershown_ < MAX_PASSED) {
            othershown_++;
            show(shownline);
        } else {
            othermessages_++;
            collapsed_++;
            makestderr();
        }
        return;
    }
    if (found == repeats_.end()) {
        show(shownline);
        found = repeats_.emplace(key, Repeats{shownline, 0, {}, false}).first;
    } else {
        collapsed_++;
        makestderr();
        found->second.more++;
    }
    Repeats &r = found->second;
    // The first speaker is named as well as the repeaters. Once the set is full, only a node not
    // already in it sets morenodes.
    if (task && !nodeof(*task).empty()) {
        if (r.nodes.size() < MAX_NAMED_NODES)
            r.nodes.insert(nodeof(*task));
        else if (r.nodes.count(nodeof(*task)) == 0)
            r.morenodes = true;
    }
}

void Gathering::tellrepeats()
{
    for (auto &[key, r] : repeats_) {
        if (r.more == 0)
            continue;
        std::string line = "speedgauge-fleet: " + client_ + " said it " + std::to_string(r.more) +
                           (r.more == 1 ? " more time: " : " more times: ") + r.first;
        if (!r.nodes.empty()) {
            line += " (of ";
            bool first = true;
            for (const std::string &node : r.nodes) {
                line += (first ? "" : ", ") + display::visible(node);
                first = false;
            }
            line += r.morenodes ? " and others)" : ")";
        }
        show(line +
             (stderrfile_.empty() ? "" : "; every line is in " + display::visible(stderrfile_)));
        // The entry itself stays, so a message that comes again after this is counted as a repeat,
        // not shown as new.
        r.more = 0;
        r.nodes.clear();
    }
    if (othermessages_ > 0)
        show("speedgauge-fleet: " + client_ + " said " + std::to_string(othermessages_) +
             " more lines of other messages, not shown" +
             (stderrfile_.empty() ? "" : "; every line is in " + display::visible(stderrfile_)));
    othermessages_ = 0;
}

void Gathering::makestderr()
{
    // Tried once at most, whether or not it succeeds. O_EXCL makes an existing file a failure, so
    // nothing is written over; the held text is freed on every outcome, as keeperr adds no more to
    // it after the try.
    if (stderrtried_ || keepstderr_.empty())
        return;
    stderrtried_ = true;
    stderrfd_ = open(keepstderr_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (stderrfd_ < 0) {
        stderrfault_ = "cannot make " + keepstderr_ + ": " + std::strerror(errno);
    } else if (!writeall(stderrfd_, heldstderr_)) {
        stderrfault_ = "cannot write " + keepstderr_ + ": " + std::strerror(errno);
        close(stderrfd_);
        stderrfd_ = -1;
    } else {
        stderrfile_ = keepstderr_;
    }
    heldstderr_.clear();
    heldstderr_.shrink_to_fit();
}

void Gathering::keeperr(std::string_view line)
{
    if (keepstderr_.empty())
        return;
    // The 1 is the newline. The limit covers held and written text together, so making the file
    // does not start the count again.
    if (stderrbytes_ + line.size() + 1 > MAX_STDERR_BYTES) {
        stderrleft_++;
        return;
    }
    stderrbytes_ += line.size() + 1;
    if (!stderrtried_) {
        heldstderr_.append(line).push_back('\n');
        if (heldstderr_.size() > MAX_HELD_STDERR)
            makestderr();
        return;
    }
    // After a failed write the descriptor is closed and set to -1, so later lines are dropped here
    // and closeoutputs does not close it twice.
    if (stderrfd_ >= 0 && !writeall(stderrfd_, std::string(line) + "\n")) {
        stderrfault_ = "cannot write " + keepstderr_ + ": " + std::strerror(errno);
        close(stderrfd_);
        stderrfd_ = -1;
    }
}

}  // namespace speedgauge::fleet
