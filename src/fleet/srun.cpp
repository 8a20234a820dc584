#include "fleet/srun.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "fleet/process.hpp"

namespace speedgauge::fleet {

std::vector<std::string> srunargv(const RunOptions &options)
{
    std::vector<std::string> argv{"srun",
                                  "--label",
                                  "--ntasks-per-node=1",
                                  "--exclusive",
                                  "--kill-on-bad-exit=0",
                                  "--job-name=speedgauge-fleet"};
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
    argv.push_back(options.report);
    argv.emplace_back("--json");
    argv.insert(argv.end(), options.reportargs.begin(), options.reportargs.end());
    return argv;
}

namespace {

bool isdigit(char ch)
{
    return ch >= '0' && ch <= '9';
}

// number reads a decimal of at most 9 digits from the start of text.
std::optional<int> number(std::string_view text)
{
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

// split cuts text at each separator outside brackets.
std::vector<std::string_view> split(std::string_view text, char separator)
{
    std::vector<std::string_view> parts;
    int depth = 0;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); i++) {
        if (text[i] == '[')
            depth++;
        else if (text[i] == ']')
            depth--;
        else if (text[i] == separator && depth == 0) {
            parts.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    parts.push_back(text.substr(start));
    return parts;
}

// rangecount counts "1-3,7" as 4.
std::optional<int> rangecount(std::string_view ranges)
{
    int total = 0;
    for (std::string_view range : split(ranges, ',')) {
        const auto dash = range.find('-');
        const auto low = number(range.substr(0, dash));
        const auto high = dash == std::string_view::npos ? low : number(range.substr(dash + 1));
        if (!low || !high || *high < *low)
            return std::nullopt;
        total += *high - *low + 1;
    }
    return total;
}

std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.remove_suffix(1);
    return text;
}

}  // namespace

std::optional<int> hostlistcount(std::string_view list)
{
    int total = 0;
    for (std::string_view host : split(list, ',')) {
        if (host.empty())
            return std::nullopt;
        // Each bracket multiplies: "r[1-2]n[1-3]" is 6 nodes.
        int count = 1;
        std::size_t at = 0;
        while ((at = host.find('[')) != std::string_view::npos) {
            const auto close = host.find(']', at);
            if (close == std::string_view::npos)
                return std::nullopt;
            const auto n = rangecount(host.substr(at + 1, close - at - 1));
            if (!n)
                return std::nullopt;
            count *= *n;
            host = host.substr(close + 1);
        }
        if (host.find(']') != std::string_view::npos)
            return std::nullopt;
        total += count;
    }
    return total;
}

std::optional<std::vector<int>> tasklist(std::string_view list)
{
    std::vector<int> tasks;
    for (std::string_view range : split(list, ',')) {
        const auto dash = range.find('-');
        const auto low = number(range.substr(0, dash));
        const auto high = dash == std::string_view::npos ? low : number(range.substr(dash + 1));
        if (!low || !high || *high < *low)
            return std::nullopt;
        for (int t = *low; t <= *high; t++)
            tasks.push_back(t);
    }
    return tasks;
}

Labelled unlabel(std::string_view line)
{
    std::size_t i = 0;
    while (i < line.size() && line[i] == ' ')
        i++;
    const std::size_t digits = i;
    while (i < line.size() && isdigit(line[i]))
        i++;
    if (i == digits || line.substr(i, 2) != ": ")
        return {std::nullopt, std::string(line)};
    return {number(line.substr(digits, i - digits)), std::string(line.substr(i + 2))};
}

std::optional<TaskEnd> taskend(std::string_view line)
{
    constexpr std::string_view PREFIX = "srun: error: ";
    if (line.substr(0, PREFIX.size()) != PREFIX)
        return std::nullopt;
    line.remove_prefix(PREFIX.size());
    const auto colon = line.find(": ");
    if (colon == std::string_view::npos)
        return std::nullopt;
    const std::string_view node = line.substr(0, colon);
    line.remove_prefix(colon + 2);
    for (std::string_view word : {std::string_view("tasks "), std::string_view("task ")}) {
        if (line.substr(0, word.size()) != word)
            continue;
        line.remove_prefix(word.size());
        const auto end = line.find(": ");
        if (end == std::string_view::npos)
            return std::nullopt;
        const auto tasks = tasklist(line.substr(0, end));
        if (!tasks)
            return std::nullopt;
        return TaskEnd{std::string(node), *tasks, std::string(trimmed(line.substr(end + 2)))};
    }
    return std::nullopt;
}

std::vector<Failed> nolines(int expected, const TaskNews &news)
{
    std::vector<Failed> failed;
    for (int t = 0; t < expected; t++) {
        if (news.lines.count(t) != 0)
            continue;
        Failed f{"", "task " + std::to_string(t), "no line"};
        if (const auto end = news.ends.find(t); end != news.ends.end()) {
            f.node = end->second.node;
            f.reason += ": " + end->second.message;
        }
        if (const auto said = news.said.find(t); said != news.said.end()) {
            f.reason += "; it said: ";
            for (std::size_t i = 0; i < said->second.size(); i++)
                f.reason += (i > 0 ? " | " : "") + said->second[i];
        }
        failed.push_back(f);
    }
    return failed;
}

std::optional<std::string> Joiner::add(int task, std::string_view piece)
{
    auto found = open_.find(task);
    if (found == open_.end()) {
        // Only what starts as JSON can go on in the next piece.
        if (piece.empty() || (piece[0] != '{' && piece[0] != '['))
            return std::string(piece);
        found = open_.emplace(task, Open{}).first;
    }
    Open &o = found->second;
    o.text.append(piece);
    for (char ch : piece) {
        if (o.escaped)
            o.escaped = false;
        else if (o.instring && ch == '\\')
            o.escaped = true;
        else if (ch == '"')
            o.instring = !o.instring;
        else if (!o.instring && (ch == '{' || ch == '['))
            o.depth++;
        else if (!o.instring && (ch == '}' || ch == ']'))
            o.depth--;
    }
    if (o.depth > 0)
        return std::nullopt;
    std::string line = std::move(o.text);
    open_.erase(found);
    return line;
}

std::vector<std::pair<int, std::string>> Joiner::rest()
{
    std::vector<std::pair<int, std::string>> lines;
    for (auto &[task, o] : open_)
        lines.emplace_back(task, std::move(o.text));
    open_.clear();
    return lines;
}

namespace {

// The signal handler's only work: note the signal where poll sees it.
int signalpipe[2] = {-1, -1};

void onsignal(int signo)
{
    const int saved = errno;
    const auto byte = static_cast<unsigned char>(signo);
    if (write(signalpipe[1], &byte, 1) < 0) {
        // The pipe is full of earlier signals: this one adds nothing.
    }
    errno = saved;
}

const int STOPSIGNALS[] = {SIGINT, SIGTERM, SIGHUP};

bool writeall(int fd, const std::string &text)
{
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// LineSplitter hands on each whole line of what is read, without its newline,
// and what is left over at the end.
class LineSplitter {
  public:
    template <typename F> void feed(const char *data, std::size_t n, F &&online)
    {
        pending_.append(data, n);
        std::size_t start = 0;
        std::size_t nl;
        while ((nl = pending_.find('\n', start)) != std::string::npos) {
            online(std::string_view(pending_).substr(start, nl - start));
            start = nl + 1;
        }
        pending_.erase(0, start);
    }
    template <typename F> void finish(F &&online)
    {
        if (!pending_.empty())
            online(std::string_view(pending_));
        pending_.clear();
    }

  private:
    std::string pending_;
};

}  // namespace

Gathered gather(const std::vector<std::string> &argv, int rawfd, const std::string &rawname)
{
    Gathered g{false, "", 0, 0, {}, {}, ""};
    int out[2];
    int err[2];
    if (pipe2(out, O_CLOEXEC) != 0)
        return g.fault = std::string("cannot make a pipe: ") + std::strerror(errno), g;
    if (pipe2(err, O_CLOEXEC) != 0) {
        close(out[0]);
        close(out[1]);
        return g.fault = std::string("cannot make a pipe: ") + std::strerror(errno), g;
    }
    const bool signals = pipe2(signalpipe, O_CLOEXEC | O_NONBLOCK) == 0;
    struct sigaction action {};
    action.sa_handler = onsignal;
    sigemptyset(&action.sa_mask);
    struct sigaction previous[3];
    if (signals)
        for (int i = 0; i < 3; i++)
            sigaction(STOPSIGNALS[i], &action, &previous[i]);

    const int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
    const Spawned child = spawn(argv, in < 0 ? STDIN_FILENO : in, out[1], err[1], true);
    if (in >= 0)
        close(in);
    close(out[1]);
    close(err[1]);

    if (child.pid < 0) {
        g.fault = child.error == ENOENT
                      ? "cannot run " + argv[0] +
                            ": it is not installed or not in PATH (is "
                            "this a Slurm cluster?)"
                      : "cannot run " + argv[0] + ": " + std::strerror(child.error);
    } else {
        g.started = true;
        std::size_t lineno = 0;
        LineSplitter stdoutlines;
        LineSplitter stderrlines;
        Joiner joiner;
        auto keep = [&](std::optional<int> task, std::string text) {
            if (!text.empty() && text.back() == '\r')
                text.pop_back();
            // A blank line says nothing: srun makes one when a line of
            // exactly its piece size ends. It is left out of the raw file too.
            if (text.find_first_not_of(" \t") == std::string::npos)
                return;
            if (!writeall(rawfd, text + "\n") && g.fault.empty())
                g.fault = "cannot write " + rawname + ": " + std::strerror(errno);
            lineno++;
            if (task)
                g.news.lines[*task]++;
            g.entries.push_back({{rawname, lineno}, readline(text)});
        };
        auto onout = [&](std::string_view line) {
            Labelled l = unlabel(line);
            if (!l.task) {
                keep(std::nullopt, std::move(l.text));
            } else if (auto whole = joiner.add(*l.task, l.text)) {
                keep(l.task, std::move(*whole));
            }
        };
        auto onerr = [&](std::string_view line) {
            writeall(STDERR_FILENO, std::string(line) + "\n");
            if (const auto end = taskend(line)) {
                for (int t : end->tasks)
                    g.news.ends[t] = *end;
                return;
            }
            const Labelled l = unlabel(line);
            if (l.task) {
                if (auto &lines = g.news.said[*l.task]; lines.size() < MAX_SAID)
                    lines.push_back(l.text);
            } else if (line.substr(0, 6) == "srun: ") {
                g.lastsrunerror = std::string(line.substr(6));
            }
        };

        pollfd fds[3] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}, {signalpipe[0], POLLIN, 0}};
        const nfds_t nfds = signals ? 3 : 2;
        int open = 2;
        int stops = 0;
        char buffer[65536];
        while (open > 0) {
            if (poll(fds, nfds, -1) < 0) {
                if (errno == EINTR)
                    continue;
                break;
            }
            for (int i = 0; i < 2; i++) {
                if (fds[i].fd < 0 || (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0)
                    continue;
                const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0) {
                    if (i == 0) {
                        stdoutlines.finish(onout);
                        for (auto &[task, text] : joiner.rest())
                            keep(task, std::move(text));
                    } else
                        stderrlines.finish(onerr);
                    close(fds[i].fd);
                    fds[i].fd = -1;
                    open--;
                    continue;
                }
                if (i == 0)
                    stdoutlines.feed(buffer, static_cast<std::size_t>(n), onout);
                else
                    stderrlines.feed(buffer, static_cast<std::size_t>(n), onerr);
            }
            if (nfds == 3 && (fds[2].revents & POLLIN) != 0) {
                unsigned char signo = 0;
                while (read(signalpipe[0], &signo, 1) == 1) {
                    g.stopsignal = signo;
                    kill(child.pid, ++stops == 1 ? SIGTERM : SIGKILL);
                }
            }
        }
        for (int i = 0; i < 2; i++)
            if (fds[i].fd >= 0)
                close(fds[i].fd);
        g.status = waitfor(child.pid);
    }
    if (child.pid < 0) {
        close(out[0]);
        close(err[0]);
    }
    if (signals) {
        for (int i = 0; i < 3; i++)
            sigaction(STOPSIGNALS[i], &previous[i], nullptr);
        close(signalpipe[0]);
        close(signalpipe[1]);
        signalpipe[0] = signalpipe[1] = -1;
    }
    return g;
}

}  // namespace speedgauge::fleet
