#include "report/copies.hpp"

#include <fcntl.h>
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
#include "process/child.hpp"
#include "process/stops.hpp"
#include "report/options.hpp"

namespace speedgauge::report {

static_assert(sizeof(CopyRecord) <= PIPE_BUF, "a record must reach the report in one piece");
static_assert(std::is_trivially_copyable_v<CopyRecord>, "a record travels as its bytes");

namespace {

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
    process::Child process;
    int cpu = 0;
    int gofd = -1;  // a byte written here starts the copy's solve
    int resultfd = -1;
};

std::string who(std::size_t index, const Copy &c)
{
    return "copy " + std::to_string(index + 1) + " on CPU " + std::to_string(c.cpu);
}

// ending describes how a copy's process ended.
std::string ending(const process::Child &child)
{
    if (const int signo = child.termsignal(); signo != 0)
        return "was killed by signal " + std::to_string(signo) + " (" + strsignal(signo) + ")";
    if (child.ended())
        return "exited with status " + std::to_string(child.status());
    return "ended";
}

// ENDED_BOUND is how long a copy whose pipe closed has to be gone: it
// closed it as it exited.
constexpr auto ENDED_BOUND = std::chrono::seconds(5);

void waitended(Copy &c)
{
    process::wait(c.process, process::Clock::now() + ENDED_BOUND);
}

// Keeper owns the copies of one report: whatever way runcopies leaves, every
// copy still alive is killed and waited for, and the stop signals are
// caught for as long as it lives.
class Keeper {
  public:
    Keeper() = default;
    Keeper(const Keeper &) = delete;
    Keeper &operator=(const Keeper &) = delete;
    ~Keeper()
    {
        // All are killed before any is waited for, so that they end together.
        for (const Copy &c : copies)
            c.process.signal(SIGKILL);
        for (Copy &c : copies) {
            c.process = process::Child();
            closefd(c.resultfd);
            closefd(c.gofd);
        }
    }

    const stops::Catching &stops() const { return stops_; }
    int takestop() { return stops_.take(); }

    std::vector<Copy> copies;

  private:
    stops::Catching stops_;
    // A copy that is gone is a fault to report, not a reason to die.
    stops::Ignoring pipes_{SIGPIPE};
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

// Polled is a watch of the copies that are not done, and of the stops.
struct Polled {
    int status;                      // 0, 128 + signal on a stop, 1 when it failed
    std::string message;             // for 1
    std::vector<std::size_t> ready;  // the copies with something to read
};

Polled pollcopies(Keeper &keeper, const std::vector<bool> &done, process::Clock::time_point until)
{
    std::vector<int> fds;
    std::vector<std::size_t> index;
    for (std::size_t i = 0; i < done.size(); i++)
        if (!done[i]) {
            fds.push_back(keeper.copies[i].resultfd);
            index.push_back(i);
        }
    using How = process::Watched::How;
    const process::Watched w = process::watch(fds, until, {{}, &keeper.stops()});
    if (w.how == How::failed)
        return {1, std::string("cannot wait for the copies: ") + std::strerror(w.error), {}};
    if (w.how == How::stopped)
        return {128 + keeper.takestop(), "", {}};
    Polled p{0, "", {}};
    for (const std::size_t k : w.ready)
        p.ready.push_back(index[k]);
    return p;
}

// Answers is what has come of one kind of record for a run.
struct Answers {
    std::vector<bool> got;
    std::size_t left;
    std::int64_t start;
    std::int64_t last;  // when the last answer came
};

// allowedwait is how long the copies have to answer from now, or a fault
// naming those that did not in time. From the first answer on, the others
// have stragglerms of the longest answer's time after the last answer came.
// Before it, when earlier runs answered within earlierns (0 for none), the
// copies have that and stragglerms of it; with no earlier run, no bound.
std::optional<Waiting> overdue(const Keeper &keeper, const Answers &a, RecordKind kind, int run,
                               std::int64_t earlierns, process::Clock::time_point &until)
{
    const std::size_t n = a.got.size();
    const std::string what = std::string(kind == RecordKind::ready ? "get ready for" : "finish") +
                             " run " + std::to_string(run);
    until = process::Clock::time_point::max();
    if (a.left < n) {
        const std::int64_t allowed = stragglerms((a.last - a.start) / 1000000) * 1000000;
        const std::int64_t wait = a.last + allowed - nowns();
        if (wait <= 0)
            return Waiting{1, named(keeper, a.got) + " did not " + what + " within " +
                                  seconds(allowed) + " after the others, which took at most " +
                                  seconds(a.last - a.start) + ", and " +
                                  (a.left == 1 ? "is" : "are") + " killed"};
        until = process::Clock::now() + std::chrono::nanoseconds(wait);
    } else if (earlierns > 0) {
        const std::int64_t allowed = earlierns + stragglerms(earlierns / 1000000) * 1000000;
        const std::int64_t wait = a.start + allowed - nowns();
        if (wait <= 0)
            return Waiting{1, named(keeper, a.got) + " did not " + what + " within " +
                                  seconds(allowed) + ", where earlier runs took at most " +
                                  seconds(earlierns) + ", and " + (n == 1 ? "is" : "are") +
                                  " killed"};
        until = process::Clock::now() + std::chrono::nanoseconds(wait);
    }
    return std::nullopt;
}

// readrecord reads copy i's record of kind for run into records; a fault
// when it sent none or a wrong one.
std::optional<Waiting> readrecord(Keeper &keeper, std::size_t i, RecordKind kind, int run,
                                  std::vector<CopyRecord> &records)
{
    Copy &c = keeper.copies[i];
    CopyRecord r{};
    ssize_t bytes;
    while ((bytes = read(c.resultfd, &r, sizeof r)) < 0 && errno == EINTR) {
    }
    const std::string during = " during run " + std::to_string(run);
    if (bytes == 0) {
        waitended(c);
        return Waiting{1, who(i, c) + " " + ending(c.process) + during};
    }
    const std::string fault =
        recordfault(&r, bytes < 0 ? 0 : static_cast<std::size_t>(bytes), static_cast<int>(i) + 1,
                    r.kind == RecordKind::fault ? 0 : run);
    if (!fault.empty())
        return Waiting{1, who(i, c) + " sent a broken result" + during + ": " += fault};
    if (r.kind == RecordKind::fault)
        return Waiting{1, who(i, c) + " failed" + during + ": " + r.message};
    if (r.kind != kind)
        return Waiting{1, who(i, c) + " sent a result out of turn" + during};
    records[i] = r;
    return std::nullopt;
}

// collect reads one record of kind from every copy for run into records,
// within the bounds of overdue; the copies that have not answered by then
// are named, and the keeper kills them. earlierns becomes the longest of
// this run's too.
Waiting collect(Keeper &keeper, RecordKind kind, int run, std::vector<CopyRecord> &records,
                std::int64_t &earlierns)
{
    const std::size_t n = keeper.copies.size();
    records.assign(n, CopyRecord{});
    Answers a{std::vector<bool>(n, false), n, nowns(), 0};
    a.last = a.start;
    while (a.left > 0) {
        process::Clock::time_point until;
        if (auto late = overdue(keeper, a, kind, run, earlierns, until))
            return *late;
        const Polled p = pollcopies(keeper, a.got, until);
        if (p.status != 0)
            return {p.status, p.message};
        for (const std::size_t i : p.ready) {
            if (auto fault = readrecord(keeper, i, kind, run, records))
                return *fault;
            a.got[i] = true;
            a.left--;
            a.last = nowns();
        }
    }
    earlierns = std::max(earlierns, a.last - a.start);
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
        const Polled p =
            pollcopies(keeper, ended, process::Clock::now() + std::chrono::nanoseconds(wait));
        if (p.status != 0)
            return {p.status, p.message};
        for (const std::size_t i : p.ready) {
            Copy &c = keeper.copies[i];
            char byte;
            ssize_t bytes;
            while ((bytes = read(c.resultfd, &byte, 1)) < 0 && errno == EINTR) {
            }
            if (bytes != 0)
                return {1, who(i, c) + " sent a result out of turn after its last run"};
            // Its end of the pipe closed as it exited: the wait is short.
            waitended(c);
            if (!c.process.ended() || c.process.status() != 0)
                return {1, who(i, c) + " " + ending(c.process) + " after its last run"};
            ended[i] = true;
            left--;
        }
    }
    return {0, ""};
}

// startcopies starts one copy a CPU, each in a process group of its own,
// so that stops reach the report alone, which stops the copies; and killed
// when the report dies, however it ends.
std::string startcopies(Keeper &keeper, const std::string &opening, const std::vector<int> &cpus,
                        int runs)
{
    std::fflush(nullptr);  // nothing buffered is written twice
    for (std::size_t i = 0; i < cpus.size(); i++) {
        int go[2];
        int result[2];
        if (pipe2(go, O_CLOEXEC) != 0)
            return std::string("cannot make a pipe: ") + std::strerror(errno);
        if (pipe2(result, O_CLOEXEC) != 0) {
            close(go[0]);
            close(go[1]);
            return std::string("cannot make a pipe: ") + std::strerror(errno);
        }
        process::Setup setup;
        setup.in = setup.out = setup.err = process::Stream::inherit();
        setup.closed = {go[1], result[0]};
        for (const Copy &other : keeper.copies) {
            setup.closed.push_back(other.resultfd);
            setup.closed.push_back(other.gofd);
        }
        Copy c;
        c.cpu = cpus[i];
        c.gofd = go[1];
        c.resultfd = result[0];
        c.process = process::startfunction(
            [&] { copymain(opening, static_cast<int>(i) + 1, cpus[i], runs, go[0], result[1]); },
            setup);
        close(go[0]);
        close(result[1]);
        const int error = c.process.error();
        keeper.copies.push_back(std::move(c));
        if (!keeper.copies.back().process.started())
            return std::string("cannot start a copy: ") + std::strerror(error);
    }
    return "";
}

// release starts every copy's solve: one byte a copy releases them within
// microseconds of each other.
std::optional<Waiting> release(Keeper &keeper, int run)
{
    for (std::size_t i = 0; i < keeper.copies.size(); i++) {
        Copy &c = keeper.copies[i];
        if (writeall(c.gofd, "g", 1))
            continue;
        // Its end of the pipe is closed: the copy is gone since it said it
        // was ready.
        const std::string why = std::strerror(errno);
        waitended(c);
        return Waiting{1,
                       who(i, c) + " " +
                           (c.process.ended() ? ending(c.process) : "cannot be started: " + why) +
                           " during run " + std::to_string(run)};
    }
    return std::nullopt;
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
    if (const std::string fault = startcopies(keeper, opening, cpus, runs); !fault.empty())
        return {1, fault, {}};
    CopiesOutcome outcome{0, "", {}};
    std::vector<CopyRecord> records;
    std::int64_t readyns = 0;  // the longest answers of the runs so far
    std::int64_t solvens = 0;
    for (int run = 1; run <= runs; run++) {
        onrun(run);
        Waiting w = collect(keeper, RecordKind::ready, run, records, readyns);
        if (w.status != 0)
            return {w.status, w.message, {}};
        if (auto gone = release(keeper, run))
            return {gone->status, gone->message, {}};
        w = collect(keeper, RecordKind::result, run, records, solvens);
        if (w.status != 0)
            return {w.status, w.message, {}};
        std::vector<CopyRun> copies;
        copies.reserve(records.size());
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
