#include "report/copies.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
#include <stdexcept>
#include <type_traits>

#include "common/io.hpp"
#include "common/numbers.hpp"
#include "report/options.hpp"

namespace speedgauge::report {

static_assert(sizeof(CopyRecord) <= PIPE_BUF, "a record must reach the report in one piece");
static_assert(std::is_trivially_copyable_v<CopyRecord>, "a record travels as its bytes");

namespace {

// The write end of the pipe that wakes the report's poll when a stop signal
// arrives, and the signal.
volatile sig_atomic_t stopsignal = 0;
int wakefd = -1;

extern "C" void onstop(int signal)
{
    stopsignal = signal;
    const char byte = 0;
    const int saved = errno;
    if (write(wakefd, &byte, 1) < 0) {
        // Nothing to do: the flag is set, and the pipe is full of wake-ups.
    }
    errno = saved;
}

void closefd(int &fd)
{
    if (fd >= 0)
        close(fd);
    fd = -1;
}

CopyRecord record(RecordKind kind, int copy, int run)
{
    CopyRecord r{};
    r.magic = RECORD_MAGIC;
    r.kind = kind;
    r.copy = copy;
    r.run = run;
    return r;
}

// copymain is the life of one copy; it never returns.
[[noreturn]] void copymain(const std::string &opening, int copy, int cpu, int runs, int gofd,
                           int resultfd)
{
    const auto fail = [&](int run, const std::string &why) {
        CopyRecord r = record(RecordKind::fault, copy, run);
        std::snprintf(r.message, sizeof r.message, "%s", why.c_str());
        writeall(resultfd, &r, sizeof r);
        _exit(EXIT_FAILURE);
    };
    try {
        if (!pin(cpu))
            fail(0, "cannot pin to CPU " + std::to_string(cpu) + ": " + std::strerror(errno));
        trans_init(PROGRAM);
        const Clocks clocks = thisprocess(cpu);
        for (int run = 1; run <= runs; run++) {
            const Settled settled = prepare(opening);
            const CopyRecord ready = record(RecordKind::ready, copy, run);
            if (!writeall(resultfd, &ready, sizeof ready))
                _exit(EXIT_FAILURE);
            char go;
            ssize_t n;
            while ((n = read(gofd, &go, 1)) < 0 && errno == EINTR) {
            }
            if (n != 1)
                _exit(EXIT_FAILURE);  // the report is stopping
            CopyRecord r = record(RecordKind::result, copy, run);
            r.result = timedsolve(settled, clocks, &r.startns);
            if (!writeall(resultfd, &r, sizeof r))
                _exit(EXIT_FAILURE);
        }
    } catch (const std::exception &e) {
        fail(0, e.what());
    }
    _exit(EXIT_SUCCESS);
}

// Copy is the report's side of one copy.
struct Copy {
    pid_t pid = -1;
    int cpu = 0;
    int gofd = -1;  // a byte written here starts the copy's solve
    int resultfd = -1;
    bool reaped = false;
    int wstatus = 0;
};

std::string who(std::size_t index, const Copy &c)
{
    return "copy " + std::to_string(index + 1) + " on CPU " + std::to_string(c.cpu);
}

// ending describes how a copy's process ended.
std::string ending(int wstatus)
{
    if (WIFSIGNALED(wstatus))
        return "was killed by signal " + std::to_string(WTERMSIG(wstatus)) + " (" +
               strsignal(WTERMSIG(wstatus)) + ")";
    if (WIFEXITED(wstatus))
        return "exited with status " + std::to_string(WEXITSTATUS(wstatus));
    return "ended";
}

void reap(Copy &c, bool block)
{
    if (c.reaped || c.pid <= 0)
        return;
    pid_t got;
    while ((got = waitpid(c.pid, &c.wstatus, block ? 0 : WNOHANG)) < 0 && errno == EINTR) {
    }
    c.reaped = got == c.pid || got < 0;
}

// Keeper owns the copies of one report: whatever way runcopies leaves, every
// copy still alive is killed and waited for, and the signal handlers are
// restored.
class Keeper {
  public:
    Keeper()
    {
        int wake[2];
        if (pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0)
            throw std::runtime_error(std::string("cannot make a pipe: ") + std::strerror(errno));
        wakeread_ = wake[0];
        wakefd = wake[1];
        stopsignal = 0;
        struct sigaction stop {};
        stop.sa_handler = onstop;
        sigemptyset(&stop.sa_mask);
        sigaction(SIGINT, &stop, &oldint_);
        sigaction(SIGTERM, &stop, &oldterm_);
        // A copy that is gone is a fault to report, not a reason to die.
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        sigaction(SIGPIPE, &ignore, &oldpipe_);
    }
    Keeper(const Keeper &) = delete;
    Keeper &operator=(const Keeper &) = delete;
    ~Keeper()
    {
        for (Copy &c : copies)
            if (!c.reaped && c.pid > 0)
                kill(c.pid, SIGKILL);
        for (Copy &c : copies) {
            reap(c, true);
            closefd(c.resultfd);
            closefd(c.gofd);
        }
        sigaction(SIGINT, &oldint_, nullptr);
        sigaction(SIGTERM, &oldterm_, nullptr);
        sigaction(SIGPIPE, &oldpipe_, nullptr);
        closefd(wakefd);
        closefd(wakeread_);
    }

    int wakeread() const { return wakeread_; }

    std::vector<Copy> copies;

  private:
    int wakeread_ = -1;
    struct sigaction oldint_ {};
    struct sigaction oldterm_ {};
    struct sigaction oldpipe_ {};
};

// Waiting is how a wait for the copies ended.
struct Waiting {
    int status;           // 0, 1 or 128 + signal
    std::string message;  // for 1
};

std::int64_t nowns()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

std::string seconds(std::int64_t ns)
{
    return fixed(static_cast<double>(ns) / 1e9, 1) + " s";
}

// POLL_SLICE_MS bounds one poll, so that a deadline of days fits its int.
constexpr std::int64_t POLL_SLICE_MS = 60000;

int polltimeout(std::int64_t waitns)
{
    return static_cast<int>(std::min((waitns + 999999) / 1000000, POLL_SLICE_MS));
}

// named lists the copies that are not done, "copy 2 on CPU 5 and copy 3 on
// CPU 9".
std::string named(const Keeper &keeper, const std::vector<bool> &done)
{
    std::string names;
    for (std::size_t i = 0; i < done.size(); i++)
        if (!done[i])
            names += (names.empty() ? "" : " and ") + who(i, keeper.copies[i]);
    return names;
}

// collect reads one record of kind from every copy for run into records.
// From the first answer on, the others have stragglerms of the longest
// answer's time after the last answer came. Before it, when earlier runs
// answered within earlierns (0 for none), the copies have that and
// stragglerms of it. Then the copies that have not answered are named, and
// the keeper kills them. earlierns becomes the longest of this run's too.
Waiting collect(Keeper &keeper, RecordKind kind, int run, std::vector<CopyRecord> &records,
                std::int64_t &earlierns)
{
    const std::size_t n = keeper.copies.size();
    records.assign(n, CopyRecord{});
    std::vector<bool> got(n, false);
    std::size_t left = n;
    const std::int64_t start = nowns();
    std::int64_t last = start;  // when the last answer came
    while (left > 0) {
        int timeout = -1;
        if (left < n) {
            const std::int64_t allowed = stragglerms((last - start) / 1000000) * 1000000;
            const std::int64_t wait = last + allowed - nowns();
            if (wait <= 0)
                return {1, named(keeper, got) + " did not " +
                               (kind == RecordKind::ready ? "get ready for" : "finish") + " run " +
                               std::to_string(run) + " within " + seconds(allowed) +
                               " after the others, which took at most " + seconds(last - start) +
                               ", and " + (left == 1 ? "is" : "are") + " killed"};
            timeout = polltimeout(wait);
        } else if (earlierns > 0) {
            const std::int64_t allowed = earlierns + stragglerms(earlierns / 1000000) * 1000000;
            const std::int64_t wait = start + allowed - nowns();
            if (wait <= 0)
                return {1, named(keeper, got) + " did not " +
                               (kind == RecordKind::ready ? "get ready for" : "finish") + " run " +
                               std::to_string(run) + " within " + seconds(allowed) +
                               ", where earlier runs took at most " + seconds(earlierns) +
                               ", and " + (n == 1 ? "is" : "are") + " killed"};
            timeout = polltimeout(wait);
        }
        std::vector<pollfd> fds;
        std::vector<std::size_t> index;
        fds.push_back({keeper.wakeread(), POLLIN, 0});
        for (std::size_t i = 0; i < n; i++)
            if (!got[i]) {
                fds.push_back({keeper.copies[i].resultfd, POLLIN, 0});
                index.push_back(i);
            }
        const int ready = poll(fds.data(), static_cast<nfds_t>(fds.size()), timeout);
        if (stopsignal != 0)
            return {128 + stopsignal, ""};
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            return {1, std::string("cannot wait for the copies: ") + std::strerror(errno)};
        }
        for (std::size_t k = 1; k < fds.size(); k++) {
            if (fds[k].revents == 0)
                continue;
            const std::size_t i = index[k - 1];
            Copy &c = keeper.copies[i];
            CopyRecord r{};
            ssize_t bytes;
            while ((bytes = read(c.resultfd, &r, sizeof r)) < 0 && errno == EINTR) {
            }
            const std::string during = " during run " + std::to_string(run);
            if (bytes == 0) {
                reap(c, true);
                return {1, who(i, c) + " " + ending(c.wstatus) + during};
            }
            const std::string fault =
                recordfault(&r, bytes < 0 ? 0 : static_cast<std::size_t>(bytes),
                            static_cast<int>(i) + 1, r.kind == RecordKind::fault ? 0 : run);
            if (!fault.empty())
                return {1, who(i, c) + " sent a broken result" + during + ": " += fault};
            if (r.kind == RecordKind::fault)
                return {1, who(i, c) + " failed" + during + ": " + r.message};
            if (r.kind != kind)
                return {1, who(i, c) + " sent a result out of turn" + during};
            records[i] = r;
            got[i] = true;
            left--;
            last = nowns();
        }
    }
    earlierns = std::max(earlierns, last - start);
    return {0, ""};
}

// endall waits for every copy to end after its last run, as it does at once;
// one that has not ended STRAGGLER_MIN_MS later is named, and killed.
Waiting endall(Keeper &keeper)
{
    const std::size_t n = keeper.copies.size();
    for (Copy &c : keeper.copies)
        closefd(c.gofd);
    std::vector<bool> ended(n, false);
    std::size_t left = n;
    const std::int64_t deadline = nowns() + STRAGGLER_MIN_MS * 1000000;
    while (left > 0) {
        const std::int64_t wait = deadline - nowns();
        if (wait <= 0)
            return {1, named(keeper, ended) + " did not end within " +
                           seconds(STRAGGLER_MIN_MS * 1000000) + " after the last run"};
        std::vector<pollfd> fds;
        std::vector<std::size_t> index;
        fds.push_back({keeper.wakeread(), POLLIN, 0});
        for (std::size_t i = 0; i < n; i++)
            if (!ended[i]) {
                fds.push_back({keeper.copies[i].resultfd, POLLIN, 0});
                index.push_back(i);
            }
        const int ready = poll(fds.data(), static_cast<nfds_t>(fds.size()), polltimeout(wait));
        if (stopsignal != 0)
            return {128 + stopsignal, ""};
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            return {1, std::string("cannot wait for the copies: ") + std::strerror(errno)};
        }
        for (std::size_t k = 1; k < fds.size(); k++) {
            if (fds[k].revents == 0)
                continue;
            const std::size_t i = index[k - 1];
            Copy &c = keeper.copies[i];
            char byte;
            ssize_t bytes;
            while ((bytes = read(c.resultfd, &byte, 1)) < 0 && errno == EINTR) {
            }
            if (bytes != 0)
                return {1, who(i, c) + " sent a result out of turn after its last run"};
            // Its end of the pipe closed as it exited: the wait is short.
            reap(c, true);
            if (!WIFEXITED(c.wstatus) || WEXITSTATUS(c.wstatus) != 0)
                return {1, who(i, c) + " " + ending(c.wstatus) + " after its last run"};
            ended[i] = true;
            left--;
        }
    }
    return {0, ""};
}

}  // namespace

std::vector<int> spreadcpus(const std::vector<int> &allowed, std::size_t n)
{
    std::vector<int> cpus;
    for (std::size_t i = 0; i < n && n <= allowed.size(); i++)
        cpus.push_back(allowed[i * allowed.size() / n]);
    return cpus;
}

std::string memoryfault(std::size_t copies, std::optional<std::uint64_t> available)
{
    const std::uint64_t need = copies * COPY_BYTES;
    if (!available || *available >= need)
        return "";
    return counted(static_cast<std::int64_t>(copies), "copy needs ", "copies need ") +
           std::to_string(need) + " bytes of memory, and " + std::to_string(*available) +
           " bytes are available (MemAvailable)";
}

std::int64_t stragglerms(std::int64_t longestms)
{
    return std::max(STRAGGLER_FACTOR * longestms, STRAGGLER_MIN_MS);
}

std::string recordfault(const void *bytes, std::size_t n, int copy, int run)
{
    if (n != sizeof(CopyRecord))
        return std::to_string(n) + " bytes where a record has " +
               std::to_string(sizeof(CopyRecord));
    CopyRecord r;
    std::memcpy(&r, bytes, sizeof r);
    if (r.magic != RECORD_MAGIC)
        return "not a record";
    if (r.kind != RecordKind::ready && r.kind != RecordKind::result && r.kind != RecordKind::fault)
        return "an unknown kind of record";
    if (r.copy != copy)
        return "the record of copy " + std::to_string(r.copy);
    if (r.kind == RecordKind::fault)
        return std::memchr(r.message, '\0', sizeof r.message) != nullptr ? ""
                                                                         : "an unended message";
    if (r.run != run)
        return "the record of run " + std::to_string(r.run);
    if (r.kind == RecordKind::ready)
        return "";
    const Run &done = r.result;
    if (done.value < Value::loss || done.value > Value::win || done.settled < Settled::searched ||
        done.settled > Settled::boardfull)
        return "no value or settlement";
    const RunFigures &f = done.figures;
    const std::int64_t times[] = {f.user_ms, f.system_ms, f.wall_ms, f.involuntary_switches,
                                  f.major_faults};
    for (std::int64_t t : times)
        if (t < 0 || t > MAX_MS)
            return "a figure out of range";
    if (f.steal_ms && (*f.steal_ms < 0 || *f.steal_ms > MAX_MS))
        return "a figure out of range";
    if (done.msecs != runtime(done.settled, f.user_ms))
        return "a time that disagrees with its user time";
    return "";
}

CopiesOutcome runcopies(const std::string &opening, const std::vector<int> &cpus, int runs,
                        const std::function<void(int)> &onrun)
{
    Keeper keeper;
    std::fflush(nullptr);  // nothing buffered is written twice
    const pid_t report = getpid();
    for (std::size_t i = 0; i < cpus.size(); i++) {
        int go[2];
        int result[2];
        if (pipe2(go, O_CLOEXEC) != 0)
            return {1, std::string("cannot make a pipe: ") + std::strerror(errno), {}};
        if (pipe2(result, O_CLOEXEC) != 0) {
            close(go[0]);
            close(go[1]);
            return {1, std::string("cannot make a pipe: ") + std::strerror(errno), {}};
        }
        Copy c;
        c.cpu = cpus[i];
        c.gofd = go[1];
        c.resultfd = result[0];
        c.pid = fork();
        if (c.pid == 0) {
            // Stops reach the report alone, which stops the copies; and a
            // copy does not outlive the report, however the report ends.
            setpgid(0, 0);
            signal(SIGINT, SIG_DFL);
            signal(SIGTERM, SIG_DFL);
            signal(SIGPIPE, SIG_DFL);
            // In a group of its own, a copy writing to a terminal set to
            // tostop (the engine's message that its table cannot be had)
            // would be stopped by SIGTTOU, and the report wait for it; a
            // process that ignores the signal writes.
            signal(SIGTTOU, SIG_IGN);
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (getppid() != report)
                _exit(EXIT_FAILURE);
            for (const Copy &other : keeper.copies) {
                close(other.resultfd);
                close(other.gofd);
            }
            close(go[1]);
            close(result[0]);
            copymain(opening, static_cast<int>(i) + 1, cpus[i], runs, go[0], result[1]);
        }
        close(go[0]);
        close(result[1]);
        if (c.pid < 0) {
            closefd(c.gofd);
            closefd(c.resultfd);
            return {1, std::string("cannot start a copy: ") + std::strerror(errno), {}};
        }
        keeper.copies.push_back(c);
    }

    CopiesOutcome outcome{0, "", {}};
    std::vector<CopyRecord> records;
    std::int64_t readyns = 0;  // the longest answers of the runs so far
    std::int64_t solvens = 0;
    for (int run = 1; run <= runs; run++) {
        onrun(run);
        Waiting w = collect(keeper, RecordKind::ready, run, records, readyns);
        if (w.status != 0)
            return {w.status, w.message, {}};
        // One byte a copy releases them within microseconds of each other.
        for (std::size_t i = 0; i < keeper.copies.size(); i++) {
            Copy &c = keeper.copies[i];
            if (writeall(c.gofd, "g", 1))
                continue;
            // Its end of the pipe is closed: the copy is gone since it said
            // it was ready.
            const std::string why = std::strerror(errno);
            reap(c, true);
            return {1,
                    who(i, c) + " " + (c.reaped ? ending(c.wstatus) : "cannot be started: " + why) +
                        " during run " + std::to_string(run),
                    {}};
        }
        w = collect(keeper, RecordKind::result, run, records, solvens);
        if (w.status != 0)
            return {w.status, w.message, {}};
        std::vector<CopyRun> copies;
        for (std::size_t i = 0; i < records.size(); i++)
            copies.push_back({keeper.copies[i].cpu, records[i].result, records[i].startns});
        outcome.runs.push_back(copies);
    }
    const Waiting ended = endall(keeper);
    if (ended.status != 0)
        return {ended.status, ended.message, {}};
    return outcome;
}

}  // namespace speedgauge::report
