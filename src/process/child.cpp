#include "process/child.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace speedgauge::process {

namespace {

void closefd(int &fd)
{
    if (fd >= 0)
        close(fd);
    fd = -1;
}

void pause(Clock::duration d)
{
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
    timespec wait{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
    while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
    }
}

// Ends holds what a child is started with, closed in this program when the
// start is done: /dev/null, and the pipes but for the read ends the Child
// takes.
struct Ends {
    int devnull = -1;
    int in[2] = {-1, -1};
    int out[2] = {-1, -1};
    int err[2] = {-1, -1};
    Ends() = default;
    Ends(const Ends &) = delete;
    Ends &operator=(const Ends &) = delete;
    ~Ends()
    {
        closefd(devnull);
        for (int *pipe : {in, out, err}) {
            closefd(pipe[0]);
            closefd(pipe[1]);
        }
    }
};

// opened makes what setup asks for; false, with errno set, when it cannot.
bool opened(const Setup &setup, Ends &ends)
{
    using Kind = Stream::Kind;
    for (const Stream &stream : {setup.in, setup.out, setup.err})
        if (stream.kind() == Kind::descriptor && stream.fd() < 0) {
            errno = EINVAL;
            return false;
        }
    if (setup.in.kind() == Kind::pipe || setup.out.kind() == Kind::feed ||
        setup.err.kind() == Kind::feed) {
        errno = EINVAL;
        return false;
    }
    // A feed is a socket, not a pipe, so that a write to a child that has
    // closed its input is a failed write, never a SIGPIPE.
    if (setup.in.kind() == Kind::feed &&
        (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends.in) != 0 ||
         shutdown(ends.in[0], SHUT_WR) != 0 || shutdown(ends.in[1], SHUT_RD) != 0))
        return false;
    if (setup.in.kind() == Kind::null || setup.out.kind() == Kind::null ||
        setup.err.kind() == Kind::null) {
        ends.devnull = open("/dev/null", O_RDWR | O_CLOEXEC);
        if (ends.devnull < 0)
            return false;
    }
    if (setup.out.kind() == Kind::pipe && pipe2(ends.out, O_CLOEXEC) != 0)
        return false;
    return setup.err.kind() != Kind::pipe || pipe2(ends.err, O_CLOEXEC) == 0;
}

// source is the descriptor that standard descriptor own of the child is
// made from.
int source(const Stream &stream, int own, int devnull, const int *pipe)
{
    switch (stream.kind()) {
    case Stream::Kind::inherit:
        return own;
    case Stream::Kind::null:
        return devnull;
    case Stream::Kind::pipe:
        return pipe[1];
    case Stream::Kind::feed:
        return pipe[0];
    case Stream::Kind::descriptor:
        return stream.fd();
    }
    return own;
}

// failchild tells the parent why the child could not be readied, and ends it.
[[noreturn]] void failchild(int reportfd)
{
    const int error = errno;
    if (reportfd >= 0)
        (void)!write(reportfd, &error, sizeof error);
    _exit(127);
}

// arrange makes the child's descriptors 0-2 from sources, whatever their
// numbers: each source not already in its place is first copied above 2, so
// that no dup2 overwrites one still to be handed over, and each one handed
// over loses close-on-exec.
void arrange(const int (&sources)[3], int reportfd)
{
    int copies[3] = {-1, -1, -1};
    for (int fd = 0; fd < 3; fd++)
        if (sources[fd] != fd && (copies[fd] = fcntl(sources[fd], F_DUPFD_CLOEXEC, 3)) < 0)
            failchild(reportfd);
    for (int fd = 0; fd < 3; fd++) {
        if (copies[fd] >= 0 ? dup2(copies[fd], fd) < 0 : fcntl(fd, F_SETFD, 0) != 0)
            failchild(reportfd);
        if (copies[fd] >= 0)
            close(copies[fd]);
    }
}

// readychild readies the child after the fork, with every signal still
// blocked. It calls only what is safe in a copy of a process, and ends the
// child when a step fails.
void readychild(const Setup &setup, const Ends &ends, pid_t parent, int reportfd)
{
    setpgid(0, 0);
    // The parent may have died before the death signal was asked for.
    if (setup.deathsignal != 0 &&
        (prctl(PR_SET_PDEATHSIG, setup.deathsignal) != 0 || getppid() != parent))
        _exit(127);
    const int sources[3] = {source(setup.in, STDIN_FILENO, ends.devnull, ends.in),
                            source(setup.out, STDOUT_FILENO, ends.devnull, ends.out),
                            source(setup.err, STDERR_FILENO, ends.devnull, ends.err)};
    arrange(sources, reportfd);
    const bool onterminal =
        isatty(STDIN_FILENO) == 1 || isatty(STDOUT_FILENO) == 1 || isatty(STDERR_FILENO) == 1;
    for (int signo = 1; signo < NSIG; signo++) {
        const bool ignored =
            stops::ignoredatstart(signo) ||
            (onterminal && (signo == SIGTTIN || signo == SIGTTOU)) ||
            std::find(setup.ignored.begin(), setup.ignored.end(), signo) != setup.ignored.end();
        struct sigaction action {};
        action.sa_handler = ignored ? SIG_IGN : SIG_DFL;
        sigemptyset(&action.sa_mask);
        sigaction(signo, &action, nullptr);
    }
    for (const int fd : setup.closed)
        if (fd > STDERR_FILENO)
            close(fd);
    for (const int fd :
         {ends.in[0], ends.in[1], ends.out[0], ends.out[1], ends.err[0], ends.err[1], ends.devnull})
        if (fd > STDERR_FILENO)
            close(fd);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
}

}  // namespace

std::string findprogram(const std::string &name)
{
    if (name.empty()) {
        errno = ENOENT;
        return "";
    }
    if (name.find('/') != std::string::npos)
        return name;
    const char *path = std::getenv("PATH");
    const std::string folders = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
    int error = ENOENT;
    for (std::size_t begin = 0; begin <= folders.size();) {
        std::size_t colon = folders.find(':', begin);
        if (colon == std::string::npos)
            colon = folders.size();
        const std::string folder = folders.substr(begin, colon - begin);
        std::string file = (folder.empty() ? "." : folder) + "/" + name;
        struct stat info {};
        if (stat(file.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
            if (access(file.c_str(), X_OK) == 0)
                return file;
            error = EACCES;
        }
        begin = colon + 1;
    }
    errno = error;
    return "";
}

namespace {

// CleanStart gives every program that starts children a clean start, before
// main runs: the standard descriptors that are closed are held on /dev/null,
// opened the other way, so that reading or writing one fails with EBADF as
// on the closed descriptor and no file or pipe opened later takes its
// number; and SIGCHLD has its default, for a parent may leave it ignored,
// and the kernel would then reap the children itself.
struct CleanStart {
    CleanStart()
    {
        for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; fd++) {
            if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF)
                continue;
            const int standin = open("/dev/null", fd == STDIN_FILENO ? O_WRONLY : O_RDONLY);
            if (standin >= 0 && standin != fd) {
                dup2(standin, fd);
                close(standin);
            }
        }
        struct sigaction fallback {};
        fallback.sa_handler = SIG_DFL;
        sigemptyset(&fallback.sa_mask);
        sigaction(SIGCHLD, &fallback, nullptr);
    }
};

const CleanStart cleanstart;

// REAPED_BOUND is how long a child that was sent SIGKILL is waited for when
// it goes: one in an uninterruptible wait (a hung file system) may take
// longer, and is then left to end without us.
constexpr auto REAPED_BOUND = std::chrono::seconds(5);

// MAX_TICK bounds a poll: a child's end shows in no descriptor, and is
// looked for at least this often.
constexpr auto MAX_TICK = std::chrono::milliseconds(50);

// WATCH_SLICE bounds one poll of watch, which has no child's end to look for.
constexpr auto WATCH_SLICE = std::chrono::seconds(60);

}  // namespace

Child Child::launch(const Setup &setup, const std::function<void()> &inchild, int reportfd)
{
    Ends ends;
    if (!opened(setup, ends))
        return Child(errno);
    const pid_t parent = getpid();
    sigset_t all;
    sigset_t before;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &before);
    const pid_t pid = fork();
    if (pid == 0) {
        readychild(setup, ends, parent, reportfd);
        inchild();
        _exit(0);
    }
    const int forkerror = errno;
    // As the child does, so that its group is there when this returns.
    if (pid > 0)
        setpgid(pid, pid);
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    if (pid < 0)
        return Child(forkerror);
    Child child;
    child.pid_ = pid;
    std::swap(child.pipes_[0], ends.out[0]);
    std::swap(child.pipes_[1], ends.err[0]);
    std::swap(child.input_, ends.in[1]);
    return child;
}

Child start(const std::vector<std::string> &argv, const Setup &setup)
{
    // Everything the child needs is made before the fork.
    if (argv.empty())
        return Child(EINVAL);
    std::string program = findprogram(argv[0]);
    if (program.empty())
        return Child(errno);
    std::vector<std::string> copy = argv;
    std::vector<char *> cargv;
    cargv.reserve(copy.size() + 1);
    for (std::string &a : copy)
        cargv.push_back(a.data());
    cargv.push_back(nullptr);
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0)
        return Child(errno);
    Child child = Child::launch(
        setup,
        [&] {
            execv(program.c_str(), cargv.data());
            const int error = errno;
            (void)!write(report[1], &error, sizeof error);
            _exit(127);
        },
        report[1]);
    close(report[1]);
    int error = 0;
    ssize_t n;
    while ((n = read(report[0], &error, sizeof error)) < 0 && errno == EINTR) {
    }
    close(report[0]);
    if (!child.started() || n != static_cast<ssize_t>(sizeof error))
        return child;
    // It never ran: its end is at hand, and its error is the start's.
    while (!child.reap())
        pause(std::chrono::milliseconds(1));
    return Child(error);
}

Child startfunction(const std::function<void()> &body, const Setup &setup)
{
    return Child::launch(setup, body, -1);
}

Child::Child(Child &&other) noexcept
{
    *this = std::move(other);
}

Child &Child::operator=(Child &&other) noexcept
{
    if (this != &other) {
        finish();
        pid_ = std::exchange(other.pid_, -1);
        error_ = other.error_;
        pipes_[0] = std::exchange(other.pipes_[0], -1);
        pipes_[1] = std::exchange(other.pipes_[1], -1);
        input_ = std::exchange(other.input_, -1);
        fed_ = std::move(other.fed_);
        file_ = std::exchange(other.file_, -1);
        filesize_ = other.filesize_;
        filesent_ = other.filesent_;
        ending_ = other.ending_;
        sinks_[0] = std::move(other.sinks_[0]);
        sinks_[1] = std::move(other.sinks_[1]);
        reaped_ = other.reaped_;
        wstatus_ = other.wstatus_;
        reapedat_ = other.reapedat_;
    }
    return *this;
}

Child::~Child()
{
    finish();
}

void Child::finish()
{
    if (started() && !reaped_) {
        signal(SIGKILL);
        const auto bound = Clock::now() + REAPED_BOUND;
        while (!reap() && Clock::now() < bound)
            pause(std::chrono::milliseconds(1));
    }
    closepipe(0);
    closepipe(1);
    closefd(input_);
    pid_ = -1;
}

void Child::feed(std::string_view data)
{
    if (input_ < 0)
        return;
    fed_.append(data);
    flushinput();
}

void Child::feedfile(int fd, off_t size)
{
    if (input_ < 0 || file_ >= 0 || !fed_.empty())
        return;
    file_ = fd;
    filesize_ = size;
    filesent_ = 0;
    flushinput();
}

void Child::endinput()
{
    ending_ = true;
    flushinput();
}

void Child::flushinput()
{
    // The file first, a buffer at a time, read where the child has got to.
    char buffer[65536];
    while (input_ >= 0 && file_ >= 0) {
        const auto want =
            static_cast<std::size_t>(std::min<off_t>(sizeof buffer, filesize_ - filesent_));
        const ssize_t n = want == 0 ? 0 : pread(file_, buffer, want, filesent_);
        if (n <= 0) {
            file_ = -1;
            break;
        }
        const ssize_t sent =
            send(input_, buffer, static_cast<std::size_t>(n), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
            return;
        if (sent < 0) {
            file_ = -1;
            fed_.clear();
            break;
        }
        filesent_ += sent;
    }
    while (input_ >= 0 && !fed_.empty()) {
        const ssize_t n = send(input_, fed_.data(), fed_.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        if (n < 0) {
            // The child closed its input: what it did not take is lost.
            fed_.clear();
            break;
        }
        fed_.erase(0, static_cast<std::size_t>(n));
    }
    if (input_ >= 0 && file_ < 0 && fed_.empty() && ending_)
        closefd(input_);
}

void Child::signal(int signo) const
{
    if (started() && !reaped_ && kill(-pid_, signo) != 0 && errno == ESRCH)
        kill(pid_, signo);
}

void Child::signalleader(int signo) const
{
    if (started() && !reaped_)
        kill(pid_, signo);
}

void Child::release()
{
    closepipe(0);
    closepipe(1);
    closefd(input_);
    pid_ = -1;
    reaped_ = false;
}

bool Child::reap()
{
    if (!started() || reaped_)
        return reaped_;
    siginfo_t info{};
    int looked;
    while ((looked = waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT)) <
               0 &&
           errno == EINTR) {
    }
    if (looked == 0 && info.si_pid == 0)
        return false;
    if (looked == 0) {
        kill(-pid_, SIGKILL);
        while (waitpid(pid_, &wstatus_, 0) < 0 && errno == EINTR) {
        }
    } else {
        wstatus_ = 0x7f00;  // no longer ours to wait for: status 127
    }
    reaped_ = true;
    reapedat_ = Clock::now();
    return true;
}

int Child::status() const
{
    if (WIFSIGNALED(wstatus_))
        return 128 + WTERMSIG(wstatus_);
    return WIFEXITED(wstatus_) ? WEXITSTATUS(wstatus_) : 128;
}

int Child::termsignal() const
{
    return WIFSIGNALED(wstatus_) ? WTERMSIG(wstatus_) : 0;
}

void Child::closepipe(int which)
{
    closefd(pipes_[which]);
}

void Child::drain(int which)
{
    char buffer[65536];
    const ssize_t n = read(pipes_[which], buffer, sizeof buffer);
    if (n > 0) {
        if (sinks_[which])
            sinks_[which](std::string_view(buffer, static_cast<std::size_t>(n)));
    } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        closepipe(which);
    }
}

// Round is what one poll of the watched descriptors, the children's pipes
// and the stops saw; the pipes that had something are drained.
struct Round {
    bool stopped = false;
    std::vector<std::size_t> ready;  // the watched descriptors with something to read
    int error = 0;                   // errno of a poll that failed
};

Round pollround(const std::vector<int> &watched, const std::vector<Child *> &drained, int stopfd,
                Clock::duration left)
{
    std::vector<pollfd> fds;
    std::vector<std::pair<Child *, int>> owners;
    if (stopfd >= 0)
        fds.push_back({stopfd, POLLIN, 0});
    for (const int fd : watched)
        fds.push_back({fd, POLLIN, 0});
    for (Child *c : drained) {
        for (int which = 0; which < 2; which++)
            if (c->pipes_[which] >= 0) {
                fds.push_back({c->pipes_[which], POLLIN, 0});
                owners.emplace_back(c, which);
            }
        // What was fed and not yet written goes as the child takes it.
        if (c->input_ >= 0 && (c->file_ >= 0 || !c->fed_.empty())) {
            fds.push_back({c->input_, POLLOUT, 0});
            owners.emplace_back(c, 2);
        }
    }
    const int timeout =
        static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
    Round round;
    if (poll(fds.data(), static_cast<nfds_t>(fds.size()), timeout) < 0) {
        round.error = errno == EINTR ? 0 : errno;
        return round;
    }
    const std::size_t first = stopfd >= 0 ? 1 : 0;
    if (stopfd >= 0 && (fds[0].revents & POLLIN) != 0) {
        round.stopped = true;
        return round;
    }
    for (std::size_t k = 0; k < watched.size(); k++)
        if (fds[first + k].revents != 0)
            round.ready.push_back(k);
    const std::size_t pipes = first + watched.size();
    for (std::size_t i = pipes; i < fds.size(); i++)
        if ((fds[i].revents & (POLLIN | POLLOUT | POLLHUP | POLLERR | POLLNVAL)) != 0) {
            auto [owner, which] = owners[i - pipes];
            if (which == 2)
                owner->flushinput();
            else
                owner->drain(which);
        }
    return round;
}

Woke wait(Child &child, Clock::time_point deadline, const Also &also)
{
    if (!child.started())
        return Woke::notstarted;
    return waitany({&child}, deadline, also);
}

Woke waitany(const std::vector<Child *> &children, Clock::time_point deadline, const Also &also)
{
    std::vector<Child *> watched;
    for (Child *c : children)
        if (c->started())
            watched.push_back(c);
    std::vector<Child *> drained = watched;
    drained.insert(drained.end(), also.drained.begin(), also.drained.end());
    const int stopfd = also.stops != nullptr ? also.stops->fd() : -1;
    std::chrono::milliseconds tick(1);
    for (;;) {
        const auto now = Clock::now();
        bool open = false;
        for (Child *c : watched) {
            c->reap();
            if (c->ended() && c->outputsopen() && now - c->reapedat_ > LINGER) {
                c->closepipe(0);
                c->closepipe(1);
            }
            if (c->ended() && !c->outputsopen())
                return Woke::ended;
            open = open || c->outputsopen();
        }
        if (now >= deadline)
            return Woke::deadline;
        // While a child's outputs are open its end tells soon after its own;
        // once they are closed only looking tells, more often at first. With
        // no child to look for, a slice keeps the poll's milliseconds within
        // an int whatever the deadline.
        const Clock::duration cap = watched.empty() ? Clock::duration(WATCH_SLICE)
                                    : open          ? Clock::duration(MAX_TICK)
                                                    : Clock::duration(tick);
        tick = std::min(2 * tick, MAX_TICK);
        const auto left = std::min<Clock::duration>(deadline - now, cap);
        const Round round = pollround({}, drained, stopfd, left);
        // A poll that failed has no descriptor to wait on, whatever the
        // reason: the bound holds all the same.
        if (round.error != 0)
            pause(left);
        if (round.stopped)
            return Woke::stopped;
    }
}

Watched watch(const std::vector<int> &fds, Clock::time_point deadline, const Also &also)
{
    const int stopfd = also.stops != nullptr ? also.stops->fd() : -1;
    for (;;) {
        const auto now = Clock::now();
        if (now >= deadline)
            return {Watched::How::deadline, {}, 0};
        // No end of a child is looked for: a slice keeps the poll's
        // milliseconds within an int whatever the deadline.
        const auto left = std::min<Clock::duration>(deadline - now, WATCH_SLICE);
        Round round = pollround(fds, also.drained, stopfd, left);
        if (round.error != 0)
            return {Watched::How::failed, {}, round.error};
        if (round.stopped)
            return {Watched::How::stopped, {}, 0};
        if (!round.ready.empty())
            return {Watched::How::ready, std::move(round.ready), 0};
    }
}

bool end(Child &child, Clock::duration grace, const Also &also)
{
    const Also quiet{also.drained, nullptr};
    for (const int signo : {SIGTERM, SIGKILL}) {
        if (!child.started() || child.reap())
            return child.started();
        child.signal(signo);
        // A stopped process takes SIGTERM only once it goes on.
        if (signo == SIGTERM)
            child.signal(SIGCONT);
        if (wait(child, Clock::now() + grace, quiet) == Woke::ended)
            return true;
    }
    return child.ended();
}

Captured capture(const std::vector<std::string> &argv, Clock::duration bound, const Also &also)
{
    using How = Captured::How;
    Captured c{How::notstarted, 127, "", ""};
    Child child = start(argv);
    if (!child.started()) {
        c.error = "cannot run " + (argv.empty() ? std::string() : argv[0]) + ": " +
                  std::strerror(child.error());
        return c;
    }
    std::string errors;
    child.onout([&c](std::string_view data) { c.out.append(data); });
    child.onerr([&errors](std::string_view data) { errors.append(data); });
    const Woke woke = wait(child, Clock::now() + bound, also);
    // A child that ended in time, its pipes held open by another that left
    // its group, did not overrun: it ended, and what holds its pipes is not
    // waited for.
    if (woke == Woke::ended || child.reap()) {
        c.how = How::ended;
        c.status = child.status();
    } else {
        child.signal(SIGKILL);
        wait(child, Clock::now() + REAPED_BOUND, {also.drained, nullptr});
        c.how = woke == Woke::stopped ? How::interrupted : How::overran;
        c.status = 128 + SIGKILL;
    }
    c.error = errors.substr(0, errors.find('\n'));
    return c;
}

}  // namespace speedgauge::process
