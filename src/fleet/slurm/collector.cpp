/*
 * Turns the two output streams of a client such as srun into raw file lines, entries for a sink,
 * and messages to show. Standard output is split into lines, stripped of task labels, joined again
 * from pieces, then written as a report or as some other line; standard error is read for what it
 * says of the job and its tasks, with repeats counted instead of shown. Long lines that may be
 * reports wait in unnamed temporary files, which share one Places and its byte count. Labeller
 * puts output without labels into the same labelled pieces. closeoutputs has to come after the
 * last output, for it finishes open lines and tells the counts.
 */
#include "fleet/slurm/collector.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "common/display.hpp"
#include "common/io.hpp"
#include "common/lines.hpp"
#include "common/numbers.hpp"
#include "fleet/lines/parse.hpp"
#include "fleet/lines/rawform.hpp"
#include "fleet/slurm/says.hpp"

namespace speedgauge::fleet {

// folders and names run side by side: names[i] is how folders[i] is called in a fault. The order
// is the order of trying, the temporary folder before the raw file's.
Places::Places(const std::string &rawname)
{
    const char *tmp = std::getenv("TMPDIR");
    // An empty TMPDIR counts as not set.
    const bool set = tmp != nullptr && *tmp != '\0';
    folders.emplace_back(set ? tmp : "/tmp");
    names.push_back(set ? "TMPDIR " + folders.back() : "/tmp (TMPDIR is not set)");
    const auto slash = rawname.rfind('/');
    // The slash is kept so that a raw file in the root folder gives "/" and not an empty path;
    // "out/raw" gives "out/", and a bare name gives ".".
    folders.push_back(slash == std::string::npos ? "." : rawname.substr(0, slash + 1));
    names.push_back("the raw file's folder " + folders.back());
}

// Opens the first place that works, with no data yet. If none does, fd_ is -1, the reasons are in
// fault_, and add refuses whatever it is given.
SetAside::SetAside(std::shared_ptr<Places> places) : places_(std::move(places))
{
    next("");
}

SetAside::~SetAside()
{
    // Gives this line's bytes back to the bound shared by the lines set aside. The file has no
    // name, so closing its descriptor is all it takes to remove it.
    places_->held -= size_;
    if (fd_ >= 0)
        close(fd_);
}

// Finds a place from place_ on that can take the size_ bytes already held and then data. The old
// descriptor is replaced only once both are written, so a place that fails on the way loses
// nothing. size_ does not count data yet; add does that.
bool SetAside::next(std::string_view data)
{
    const auto failed = [this](int fd) {
        // errno is read before close, which could change it.
        fault_ += (fault_.empty() ? "" : "; ") + display::visible(places_->names[place_]) + ": " +
                  std::strerror(errno);
        if (fd >= 0)
            close(fd);
        place_++;
    };
    for (; place_ < places_->folders.size();) {
        // O_TMPFILE makes a file without a name, so nothing stays in the folder even if the
        // program is killed. A file system that does not support it fails here, and the next place
        // is tried.
        const int fd = open(places_->folders[place_].c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        if (fd < 0) {
            failed(fd);
            continue;
        }
        // What the last place holds moves to this one.
        char buffer[65536];
        bool moved = true;
        for (std::uint64_t at = 0; moved && at < size_;) {
            const auto want =
                static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buffer, size_ - at));
            // pread takes its own offset, so the old file is copied from its start although its
            // write position is at its end. Only size_ bytes are copied, which leaves out whatever
            // a failed write put after them.
            const ssize_t n = pread(fd_, buffer, want, static_cast<off_t>(at));
            moved = n > 0 && writeall(fd, buffer, static_cast<std::size_t>(n));
            at += n > 0 ? static_cast<std::uint64_t>(n) : 0;
        }
        if (!moved || !writeall(fd, data)) {
            failed(fd);
            continue;
        }
        if (fd_ >= 0)
            close(fd_);
        fd_ = fd;
        return true;
    }
    // No place is left. The -1 makes each later add return false at once.
    if (fd_ >= 0)
        close(fd_);
    fd_ = -1;
    return false;
}

bool SetAside::add(std::string_view data)
{
    if (fd_ < 0)
        return false;
    // The bound is on what the lines sharing this Places hold together, so many middling lines can
    // reach it as well as one long one. The shift by 20 turns bytes into MiB.
    if (places_->held + data.size() > MAX_SET_ASIDE) {
        fault_ = "the long lines set aside at once would pass " +
                 std::to_string(MAX_SET_ASIDE >> 20) + " MiB";
        return false;
    }
    if (!writeall(fd_, data)) {
        fault_ += (fault_.empty() ? "" : "; ") + display::visible(places_->names[place_]) + ": " +
                  std::strerror(errno);
        // The place in use has failed, most likely for want of room, so it is passed over and the
        // line moves on, data included.
        place_++;
        if (!next(data))
            return false;
    }
    // Counted only once the bytes are written, so that size_ is both the length to copy on a move
    // and the amount the destructor gives back.
    size_ += data.size();
    places_->held += data.size();
    return true;
}

// Tries beforehand whether a line of that many bytes could be set aside: it reserves the room in
// an unnamed file and drops it again. One place that can is enough and gives ""; otherwise the
// text names each place with its error.
std::string probeplaces(const Places &places, std::uint64_t bytes)
{
    std::string fault;
    for (std::size_t i = 0; i < places.folders.size(); i++) {
        const int fd = open(places.folders[i].c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        // posix_fallocate returns its error number and does not set errno, while open sets errno,
        // hence the two sources.
        const int error = fd < 0 ? errno : posix_fallocate(fd, 0, static_cast<off_t>(bytes));
        if (fd >= 0)
            close(fd);
        if (error == 0)
            return "";
        fault += (fault.empty() ? "" : "; ") + display::visible(places.names[i]) + ": " +
                 std::strerror(error);
    }
    return fault;
}

// Adds a piece to an open line, which is in one of three states: short and all in text; long and
// set aside in whole, with text holding only its start; or long with only that start kept. length
// counts the bytes in all three.
void Joiner::grow(Open &open, std::string_view piece)
{
    open.length += piece.size();
    Joined &line = open.line;
    line.length = open.length;
    if (line.whole) {
        // Past MAX_LINE_BYTES the line is no report: only its start counts.
        if (open.length > MAX_LINE_BYTES) {
            // Dropped without setting lost, so keep lists the line as a plain cut line and not as
            // a report that could not be kept.
            line.whole.reset();
        } else if (!line.whole->add(piece)) {
            // The fault is copied out first, for it belongs to the object that reset lets go.
            line.lost = line.whole->fault();
            line.whole.reset();
        }
        return;
    }
    if (line.cut)
        return;
    line.text.append(piece);
    if (line.text.size() <= MAX_KEPT_TEXT)
        return;
    // The text has just passed MAX_KEPT_TEXT by part of this piece. All of it is set aside before
    // the resize below; the other order would leave a gap in the report. Only a start that may be
    // a report is worth a file.
    line.cut = true;
    if (mayreport(line.text)) {
        auto whole = std::make_shared<SetAside>(places_);
        if (whole->add(line.text))
            line.whole = std::move(whole);
        else
            line.lost = whole->fault();
    }
    line.text.resize(MAX_KEPT_TEXT);
}

std::optional<Joined> Joiner::add(int task, std::string_view piece)
{
    auto found = open_.find(task);
    // A piece of exactly PIECE bytes says that more follows, and one of another length ends the
    // line. Were PIECE 4, "abcdefghij" would come as "abcd", "efgh", "ij", and "abcd" as "abcd"
    // and then an empty piece.
    if (piece.size() == PIECE) {
        if (found == open_.end())
            found = open_.emplace(task, Open{}).first;
        grow(found->second, piece);
        return std::nullopt;
    }
    // Nothing is open for the task, so the short piece is a whole line by itself and needs no
    // entry in open_.
    if (found == open_.end())
        return Joined{std::string(piece), false, nullptr};
    grow(found->second, piece);
    Joined line = std::move(found->second.line);
    open_.erase(found);
    return line;
}

// Hands over the lines whose last piece never came, as when a task is ended in the middle of one,
// and leaves the joiner empty.
std::vector<std::pair<int, Joined>> Joiner::rest()
{
    std::vector<std::pair<int, Joined>> lines;
    for (auto &[task, open] : open_)
        lines.emplace_back(task, std::move(open.line));
    open_.clear();
    return lines;
}

// Lists the tasks from 0 to expected - 1 that have no line in news.lines, each with the best
// reason known. A task that printed only blank lines is among them, since keep does not count
// those.
std::vector<Silent> silenttasks(int expected, const TaskNews &news, const std::string &client)
{
    std::vector<Silent> silent;
    for (int t = 0; t < expected; t++) {
        if (news.lines.count(t) != 0)
            continue;
        Silent s{t, "", ""};
        if (const auto node = news.nodes.find(t); node != news.nodes.end())
            s.node = node->second;
        const auto end = news.ends.find(t);
        s.why = end != news.ends.end() ? end->second : client + " did not say how it ended";
        // What the task said on standard error follows the reason, as in "<reason>; it said: first
        // | second".
        if (const auto said = news.said.find(t); said != news.said.end()) {
            s.why += "; it said: ";
            for (std::size_t i = 0; i < said->second.size(); i++)
                s.why += (i > 0 ? " | " : "") + said->second[i];
        }
        silent.push_back(std::move(s));
    }
    return silent;
}

// places_ is made from the member rawname_, because the parameter has been moved from by then;
// this needs rawname_ to be declared before places_.
Collector::Collector(int rawfd, std::string rawname, EntrySink sink)
    : rawfd_(rawfd), rawname_(std::move(rawname)), sink_(std::move(sink)),
      places_(std::make_shared<Places>(rawname_)), joiner_(places_)
{
}

std::string Collector::nodeof(int task) const
{
    const auto found = news.nodes.find(task);
    return found == news.nodes.end() ? "" : found->second;
}

namespace {

// MAX_PENDING is how much of a line of srun's own is kept: srun's lines are
// short, and a task's come in pieces of PIECE bytes.
constexpr std::size_t MAX_PENDING = MAX_KEPT_TEXT;

// splitlines hands on each whole line of pending and data, without its
// newline, and keeps what is left; a line longer than MAX_PENDING is handed
// on with only its start, cut then set.
template <typename F>
void splitlines(std::string &pending, bool &cut, std::string_view data, F &&online)
{
    while (!data.empty()) {
        const std::size_t newline = data.find('\n');
        const std::string_view part = data.substr(0, newline);
        // Takes at most one byte over MAX_PENDING, which is enough to tell a line of exactly that
        // length from a longer one. With a limit of 100 and 90 bytes pending, up to 11 more are
        // taken; at 101 the text goes back to 100 and cut is set, and the rest of the line is
        // skipped.
        if (!cut)
            pending.append(
                part.substr(0, MAX_PENDING + 1 - std::min(pending.size(), MAX_PENDING + 1)));
        if (pending.size() > MAX_PENDING) {
            pending.resize(MAX_PENDING);
            cut = true;
        }
        // The line is not finished, so pending and cut carry it over to the next call.
        if (newline == std::string_view::npos)
            return;
        // The view points into pending, which is cleared right after, so online must copy what it
        // wants to keep.
        online(std::string_view(pending), cut);
        pending.clear();
        cut = false;
        data.remove_prefix(newline + 1);
    }
}

// readwhole reads a line that was set aside whole.
Reading readwhole(const SetAside &whole)
{
    // Writing left the file position at the end, so it is set back to the start before reading.
    if (lseek(whole.fd(), 0, SEEK_SET) != 0)
        return {std::nullopt, "the line could not be read again"};
    std::vector<Entry> entries = readentries(whole.fd(), "");
    if (entries.empty())
        return {std::nullopt, "a blank line"};
    return std::move(entries.front().reading);
}

}  // namespace

void Collector::out(std::string_view data)
{
    splitlines(outpending_, outcut_, data, [this](std::string_view line, bool cut) {
        // A cut line is kept under -1, as no task's, without looking for a label.
        if (cut)
            keep(-1, Joined{std::string(line), true, nullptr});
        else
            onout(line);
    });
}

void Collector::err(std::string_view data)
{
    splitlines(errpending_, errcut_, data, [this](std::string_view line, bool) { onerr(line); });
}

// Takes a line the caller already knows to be the client's, with the task it is about, so it is
// neither matched against srun's messages nor searched for a label.
void Collector::clientsaid(std::string_view line, int task)
{
    keeperr(line);
    if (!trimmed(line).empty())
        own(display::visible(line), std::string(line), task);
}

// Finishes what the streams left open, in an order that matters: the last output line may complete
// a joined line, the joined lines may add to more_, and the last error lines may add repeats or
// make the standard error file, so the counts are told only after them. What is told is cleared.
void Collector::closeoutputs()
{
    // The added newline ends a last line that came without one and sends it the usual way.
    if (!outpending_.empty())
        out("\n");
    for (auto &[task, line] : joiner_.rest())
        keep(task, std::move(line));
    if (!errpending_.empty())
        err("\n");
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
        shown.push_back(who(task) + ": " + std::to_string(count) +
                        " more lines on standard error, not shown");
    unpassed_.clear();
}

void Collector::writeraw(const std::string &line)
{
    writeraw(line, parseline(line));
}

void Collector::writeraw(const std::string &line, Reading reading)
{
    // After a write that failed, none is tried: the file would have a hole.
    const std::string whole = line + "\n";
    // The entry goes on to the sink whether or not the line could be written, so a full disk costs
    // the raw file but not the readings.
    entered(fault.empty() && writeall(rawfd_, whole), whole.size(), std::move(reading));
}

// Books one raw file line, written or not. bytes includes the newline, so size_ stays the length
// of the whole lines written and is the point to cut back to.
void Collector::entered(bool written, std::uint64_t bytes, Reading reading)
{
    if (written) {
        written_++;
        size_ += bytes;
    } else if (fault.empty()) {
        // Only the first failure is recorded. Later lines come here with written false and leave
        // the fault and the file as they are.
        fault = "cannot write " + rawname_ + ": " + std::strerror(errno);
        // What a full disk took of the line is cut off: the file ends on a
        // whole line.
        if (ftruncate(rawfd_, static_cast<off_t>(size_)) != 0)
            fault += "; it could not be cut back to its last whole line (" +
                     std::string(std::strerror(errno)) + ")";
    }
    // Lines that were not written are numbered too, so lineno_ can run ahead of written_.
    lineno_++;
    if (reading.raw && reading.raw->kind == RawLine::Kind::absent)
        absent_++;
    sink_({{rawname_, lineno_}, std::move(reading)});
}

std::string Collector::who(int task) const
{
    const std::string node = nodeof(task);
    return display::visible(node.empty() ? "task " + std::to_string(task) : node);
}

void Collector::keep(int task, Joined line)
{
    std::string &text = line.text;
    if (!line.cut && !text.empty() && text.back() == '\r')
        text.pop_back();
    // A blank line says nothing, and is left out of the raw file too.
    if (!line.cut && text.find_first_not_of(" \t") == std::string::npos)
        return;
    // Any line that is not blank counts, a report or not, and this count is what keeps a task out
    // of silenttasks.
    news.lines[task]++;
    if (!line.cut) {
        if (Reading reading = parseline(text); reading.record)
            report(task, line, std::move(reading));
        else
            other(task, text);
        return;
    }
    // The text is only the start of the line, so it is parsed from its file. If it turns out to be
    // no report, it is listed further down by its start.
    if (line.whole) {
        if (Reading reading = readwhole(*line.whole); reading.record) {
            report(task, line, std::move(reading));
            return;
        }
    }
    if (!line.lost.empty() && task >= 0) {
        // A line that may be a report and could not be kept whole is named
        // for why, not read as a line cut short.
        printedother.insert(task);
        writeraw(nolinetext(nodeof(task), task,
                            "its line of " + std::to_string(line.length) +
                                " bytes may be a report but could not be kept whole (" + line.lost +
                                ")"));
        return;
    }
    other(task, text);
}

void Collector::report(int task, const Joined &line, Reading reading)
{
    if (task >= 0)
        reported.insert(task);
    if (!line.whole) {
        writeraw(line.text, std::move(reading));
        return;
    }
    // A long report goes to the raw file from where it was set aside.
    bool copied = fault.empty() && lseek(line.whole->fd(), 0, SEEK_SET) == 0;
    char buffer[65536];
    ssize_t n = 0;
    // Starts at 1 for the newline written at the end: a report of 100000 bytes is copied as 65536
    // and 34464 and booked as 100001.
    std::uint64_t bytes = 1;
    while (copied && (n = read(line.whole->fd(), buffer, sizeof buffer)) > 0) {
        copied = writeall(rawfd_, std::string_view(buffer, static_cast<std::size_t>(n)));
        bytes += static_cast<std::uint64_t>(n);
    }
    // n is 0 at the end of the file and -1 on a read error, so the newline is written only after a
    // full copy. A copy that broke off is booked as not written, and entered cuts its part off
    // again.
    entered(copied && n == 0 && writeall(rawfd_, std::string_view("\n")), bytes,
            std::move(reading));
}

void Collector::other(int task, const std::string &text)
{
    if (task >= 0)
        printedother.insert(task);
    // Each task may list MAX_LISTED lines that are no reports, and the lines of no task share one
    // such allowance under -1. The rest are counted, and closeoutputs writes one line for the
    // count.
    if (listed_[task] == MAX_LISTED) {
        more_[task]++;
        return;
    }
    listed_[task]++;
    writeraw(task < 0 ? text : tasklinetext(nodeof(task), task, text));
}

void Collector::onout(std::string_view line)
{
    Labelled l = unlabel(line);
    // A line without a label cannot be a piece of a task's line, so it passes by the joiner. A
    // labelled one gives a line only when its last piece has come.
    if (!l.task) {
        keep(-1, Joined{std::move(l.text), false, nullptr});
    } else if (auto whole = joiner_.add(*l.task, l.text)) {
        keep(*l.task, std::move(*whole));
    }
}

void Collector::onerr(std::string_view line)
{
    // Kept before it is read, so that if own makes the file because of this very line, the line is
    // already among those held.
    keeperr(line);
    // Looked for in the whole line, label or not, and before srunsays, whose branch returns.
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
        own(display::visible(line), std::string(line));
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
        // The job may get more nodes than the run asked for: with 4 asked and 6 allocated, 4 are
        // counted, and the list is emptied because it would name nodes beyond those. With asked at
        // 0 the allocation is taken as it is.
        nodecount = asked > 0 ? std::min(says.nodecount, asked) : says.nodecount;
        nodelist = nodecount == says.nodecount ? says.nodelist : "";
        break;
    case What::stepwaits:
        job = says.job;
        stepwaits = says.message;
        break;
    case What::launched:
        if (!says.step.empty())
            step = says.step;
        for (int t : says.tasks)
            if (ours(t))
                news.nodes[t] = says.node;
        break;
    case What::ended:
        for (int t : says.tasks) {
            if (!ours(t))
                continue;
            // A launch or node failure says more than the end that follows it.
            if (broken_.count(t) == 0)
                news.ends[t] = says.message;
            // emplace keeps a node already known from the launch, while the launch itself
            // overwrites.
            news.nodes.emplace(t, says.node);
        }
        if (says.message != "Completed")
            shown.push_back(display::visible(line));
        break;
    case What::launchfailed:
    case What::nodefailed:
        // The message names a node, so its tasks are found through the nodes recorded so far.
        // insert gives true only the first time, so the first failure of a task stays its reason.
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
        own(display::visible(line), says.message);
        break;
    case What::chatter:
        break;
    }
}

namespace {

// messageof is a message with each run of digits as N, so that the lines of
// one message that name other tasks, jobs or counts are one.
std::string messageof(std::string_view text)
{
    // "Task 12 of job 345 failed" becomes "Task N of job N failed", the same key as for task 7 of
    // job 9.
    std::string message;
    for (std::size_t i = 0; i < text.size(); i++) {
        if (const std::size_t digits = leadingdigits(text.substr(i)); digits > 0) {
            message += 'N';
            i += digits - 1;
        } else {
            message += text[i];
        }
    }
    return message;
}

// taskin is the task a message of srun names ("Task 5 reported ..."), if any.
std::optional<int> taskin(std::string_view text)
{
    for (const std::string_view word : {"Task ", "task "}) {
        const auto at = text.find(word);
        if (at == std::string_view::npos)
            continue;
        const std::string_view rest = text.substr(at + word.size());
        const std::size_t digits = leadingdigits(rest);
        // Nine digits at most, since 999999999 still fits an int and a longer number might not.
        if (digits > 0 && digits < 10)
            return static_cast<int>(*wholedecimal(rest.substr(0, digits)));
    }
    return std::nullopt;
}

}  // namespace

void Collector::own(const std::string &shownline, const std::string &message,
                    std::optional<int> task)
{
    // The key comes from message and not from shownline, which can begin with a node's name and
    // would then make one message differ from node to node.
    const std::string key = messageof(message);
    auto found = repeats_.find(key);
    // Bounds the memory that ever new messages can take. Messages already known are still counted
    // under their own key.
    if (found == repeats_.end() && repeats_.size() >= MAX_MESSAGES) {
        // Past as many messages as are told apart, the first few more are
        // passed on, and the others counted.
        if (othershown_ < MAX_PASSED) {
            othershown_++;
            shown.push_back(shownline);
        } else {
            othermessages_++;
            collapsed++;
            makestderr();
        }
        return;
    }
    if (found == repeats_.end()) {
        shown.push_back(shownline);
        found = repeats_.emplace(key, Repeats{shownline, 0, {}, false}).first;
    } else {
        collapsed++;
        // From the first line that is not shown, the full standard error is wanted in a file, so
        // that tellrepeats can point to it.
        makestderr();
        found->second.more++;
    }
    Repeats &r = found->second;
    // The caller's task goes before one found in the words.
    if (!task)
        task = taskin(message);
    if (task && !nodeof(*task).empty()) {
        // At most MAX_NAMED_NODES nodes are named. morenodes is set only by a node that is not
        // among them, so a repeat from a named node does not add "and others".
        if (r.nodes.size() < MAX_NAMED_NODES)
            r.nodes.insert(nodeof(*task));
        else if (r.nodes.count(nodeof(*task)) == 0)
            r.morenodes = true;
    }
}

void Collector::tellrepeats()
{
    for (auto &[key, r] : repeats_) {
        if (r.more == 0)
            continue;
        std::string line = "speedgauge-fleet: " + client + " said it " + std::to_string(r.more) +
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
        shown.push_back(line + (stderrfile.empty()
                                    ? ""
                                    : "; every line is in " + display::visible(stderrfile)));
        // The entry itself stays, so the same message coming later is counted and not shown as
        // new.
        r.more = 0;
        r.nodes.clear();
    }
    if (othermessages_ > 0)
        shown.push_back(
            "speedgauge-fleet: " + client + " said " + std::to_string(othermessages_) +
            " more lines of other messages, not shown" +
            (stderrfile.empty() ? "" : "; every line is in " + display::visible(stderrfile)));
    othermessages_ = 0;
}

// Makes the standard error file once, when a line is first not shown or too much is held in
// memory, and writes the held lines to it. stderrtried_ is set before the attempt, so a failure is
// not tried again with each line.
void Collector::makestderr()
{
    if (stderrtried_ || keepstderr.empty())
        return;
    stderrtried_ = true;
    // O_EXCL makes the open fail on a file that already exists, so an earlier run's file is not
    // overwritten.
    stderrfd_ = open(keepstderr.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (stderrfd_ < 0) {
        stderrfault = "cannot make " + keepstderr + ": " + std::strerror(errno);
    } else if (!writeall(stderrfd_, heldstderr_)) {
        stderrfault = "cannot write " + keepstderr + ": " + std::strerror(errno);
        close(stderrfd_);
        stderrfd_ = -1;
    } else {
        stderrfile = keepstderr;
    }
    // Given up after a failure too, for keeperr holds no more lines once the file was tried.
    heldstderr_.clear();
    heldstderr_.shrink_to_fit();
}

void Collector::keeperr(std::string_view line)
{
    if (keepstderr.empty())
        return;
    // The 1 is for the newline. A line that does not fit is left out and counted, but a shorter
    // one after it may still fit.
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
    // After a failed write the descriptor is -1, and later lines are dropped here without another
    // attempt.
    if (stderrfd_ >= 0 && !writeall(stderrfd_, std::string(line) + "\n")) {
        stderrfault = "cannot write " + keepstderr + ": " + std::strerror(errno);
        close(stderrfd_);
        stderrfd_ = -1;
    }
}

void Collector::taskerror(int task, const std::string &text)
{
    // The first MAX_SAID lines are kept for silenttasks, apart from what is shown below.
    if (auto &said = news.said[task]; said.size() < MAX_SAID)
        said.push_back(text);
    // The step daemon's messages, which srun labels with the task, are
    // Slurm's own, and repeat over the nodes.
    if (text.rfind("slurmstepd", 0) == 0) {
        own(who(task) + ": " + display::visible(text), text, task);
        return;
    }
    // Each task has MAX_PASSED lines of its own to show, so one noisy task does not use up
    // another's. closeoutputs tells how many more there were.
    if (passed_[task] == MAX_PASSED) {
        unpassed_[task]++;
        return;
    }
    passed_[task]++;
    shown.push_back(who(task) + ": " + display::visible(text));
}

// Sends what is pending as one labelled line, through the same entry that the client's own output
// takes, so the collector handles both alike.
void Labeller::give(Collector &collector)
{
    const std::string line = label_ + pending_ + "\n";
    if (stderror_)
        collector.err(line);
    else
        collector.out(line);
    pending_.clear();
}

void Labeller::add(Collector &collector, std::string_view data)
{
    while (!data.empty()) {
        const std::size_t newline = data.find('\n');
        std::string_view part = data.substr(0, newline);
        while (!part.empty()) {
            // pending_ is shorter than PIECE here, because a full piece is given at once, so take
            // is at least 1 and the loop ends.
            const std::size_t take = std::min(PIECE - pending_.size(), part.size());
            pending_.append(part.substr(0, take));
            part.remove_prefix(take);
            if (pending_.size() == PIECE)
                give(collector);
        }
        if (newline == std::string_view::npos)
            return;
        // Given even when nothing is pending: after a line of exactly PIECE bytes, this empty
        // piece is what tells Joiner::add that the line has ended.
        give(collector);
        data.remove_prefix(newline + 1);
    }
}

// Sends a last line that had no newline. It belongs before closeoutputs; if the output stopped
// right after a full piece, nothing is pending, and the line stays open in the joiner until then.
void Labeller::end(Collector &collector)
{
    if (!pending_.empty())
        give(collector);
}

}  // namespace speedgauge::fleet
