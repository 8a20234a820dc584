// Runs the built speedgauge-report as a child process and collects its exit
// status and both outputs, with standard output on a full device or on a pipe
// whose reader has gone, standard error on a terminal or too little memory
// for the table when a test needs it, or both on a terminal that stops
// background writers. startreport and finishreport split the
// run for a test that acts on the child while it runs; affinity tells where a
// process may run.
#ifndef SPEEDGAUGE_TESTS_REPORT_RUNREPORT_HPP
#define SPEEDGAUGE_TESTS_REPORT_RUNREPORT_HPP

#include <fcntl.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

namespace speedgauge::testing {

struct Outcome {
    int status;  // the exit status, or 128 + the signal that ended it
    std::string out;
    std::string err;
    int signal = 0;  // the signal that ended it, 0 when it exited
};

// stoppingterminal: too little memory for the table, and standard error on
// the controlling terminal of a session of the child's own, whose foreground
// the child is, set as by stty tostop: a process of another group that writes
// to it is stopped by SIGTTOU unless it ignores the signal.
enum class Setup {
    captured,
    stdoutfull,
    stdoutclosedpipe,
    stderrterminal,
    memorylimited,
    stoppingterminal
};

// MEMORY_LIMIT is address space enough for the program but not for its table.
constexpr rlim_t MEMORY_LIMIT = 40 << 20;

// readall reads fd from its start, or from where it is for a terminal.
inline std::string readall(int fd, bool seek = true)
{
    if (seek)
        lseek(fd, 0, SEEK_SET);
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<std::size_t>(n));
    return text;
}

struct Child {
    pid_t pid;
    Setup setup;
    std::FILE *out;
    std::FILE *err;
    int outfd;
    int errfd;
    int master;  // the terminal's other end, or -1
};

// LIMIT_SECONDS ends a child that hangs, by SIGALRM, so that a test that
// waits for it fails instead of hanging with it.
constexpr unsigned LIMIT_SECONDS = 300;

// startreport fails the calling test with an exception when the child cannot
// be started: every expectation after it would be meaningless.
inline Child startreport(const std::vector<std::string> &args, Setup setup = Setup::captured,
                         unsigned limitseconds = LIMIT_SECONDS)
{
    Child child{-1, setup, std::tmpfile(), std::tmpfile(), -1, -1, -1};
    if (child.out == nullptr || child.err == nullptr)
        throw std::runtime_error("no temporary file");
    child.outfd = fileno(child.out);
    child.errfd = fileno(child.err);
    if (setup == Setup::stdoutfull)
        child.outfd = open("/dev/full", O_WRONLY);
    if (setup == Setup::stdoutclosedpipe) {
        int ends[2];
        if (pipe(ends) != 0)
            throw std::runtime_error("no pipe");
        close(ends[0]);  // the reader is gone before the child starts
        child.outfd = ends[1];
    }
    if (setup == Setup::stderrterminal || setup == Setup::stoppingterminal) {
        child.master = posix_openpt(O_RDWR | O_NOCTTY);
        if (child.master < 0 || grantpt(child.master) != 0 || unlockpt(child.master) != 0)
            throw std::runtime_error("no pseudo-terminal");
        child.errfd = open(ptsname(child.master), O_RDWR | O_NOCTTY);
    }
    if (child.outfd < 0 || child.errfd < 0)
        throw std::runtime_error("cannot open the output of the child");

    std::vector<std::string> argv{SPEEDGAUGE_REPORT_PROGRAM};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char *> cargv;
    cargv.reserve(argv.size() + 1);
    for (auto &a : argv)
        cargv.push_back(a.data());
    cargv.push_back(nullptr);

    child.pid = fork();
    if (child.pid < 0)
        throw std::runtime_error("cannot fork");
    if (child.pid == 0) {
        const int in = open("/dev/null", O_RDONLY);
        const rlimit limit{MEMORY_LIMIT, MEMORY_LIMIT};
        const bool limited = setup == Setup::memorylimited || setup == Setup::stoppingterminal;
        if (in < 0 || dup2(in, 0) < 0 || dup2(child.outfd, 1) < 0 || dup2(child.errfd, 2) < 0 ||
            (limited && setrlimit(RLIMIT_AS, &limit) != 0))
            _exit(126);
        termios mode{};
        if (setup == Setup::stoppingterminal &&
            (setsid() < 0 || ioctl(2, TIOCSCTTY, 0) != 0 || tcgetattr(2, &mode) != 0))
            _exit(126);
        mode.c_lflag |= TOSTOP;
        if (setup == Setup::stoppingterminal && tcsetattr(2, TCSANOW, &mode) != 0)
            _exit(126);
        alarm(limitseconds);  // kept across exec
        execv(cargv[0], cargv.data());
        _exit(127);
    }
    return child;
}

// finishreport waits for the child and collects what it wrote.
inline Outcome finishreport(Child &child)
{
    int wstatus = 0;
    while (waitpid(child.pid, &wstatus, 0) < 0 && errno == EINTR) {
    }
    Outcome outcome{WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus), "", "",
                    WIFSIGNALED(wstatus) ? WTERMSIG(wstatus) : 0};
    const bool ownout = child.setup == Setup::stdoutfull || child.setup == Setup::stdoutclosedpipe;
    if (!ownout)
        outcome.out = readall(child.outfd);
    if (child.setup == Setup::stderrterminal || child.setup == Setup::stoppingterminal) {
        // The child is gone, so all it wrote waits in the terminal's buffer.
        fcntl(child.master, F_SETFL, O_NONBLOCK);
        outcome.err = readall(child.master, false);
        close(child.master);
        close(child.errfd);
    } else {
        outcome.err = readall(child.errfd);
    }
    if (ownout)
        close(child.outfd);
    std::fclose(child.out);
    std::fclose(child.err);
    return outcome;
}

// affinity lists the CPUs pid (0 for the caller) may run on.
inline std::vector<int> affinity(pid_t pid)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    std::vector<int> cpus;
    if (sched_getaffinity(pid, sizeof set, &set) == 0)
        for (int cpu = 0; cpu < CPU_SETSIZE; cpu++)
            if (CPU_ISSET(static_cast<std::size_t>(cpu), &set))
                cpus.push_back(cpu);
    return cpus;
}

inline Outcome runreport(const std::vector<std::string> &args, Setup setup = Setup::captured)
{
    Child child = startreport(args, setup);
    return finishreport(child);
}

}  // namespace speedgauge::testing

#endif
