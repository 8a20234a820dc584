// Runs the built speedgauge-report as a child process and collects its exit
// status and both outputs, with standard output on a full device, standard
// error on a terminal or too little memory for the table when a test needs it.
#ifndef SPEEDGAUGE_TESTS_REPORT_RUNREPORT_HPP
#define SPEEDGAUGE_TESTS_REPORT_RUNREPORT_HPP

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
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
};

enum class Setup { captured, stdoutfull, stderrterminal, memorylimited };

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

// runreport fails the calling test with an exception when the child cannot
// be started: every expectation after it would be meaningless.
inline Outcome runreport(const std::vector<std::string> &args, Setup setup = Setup::captured)
{
    std::FILE *out = std::tmpfile();
    std::FILE *err = std::tmpfile();
    if (out == nullptr || err == nullptr)
        throw std::runtime_error("no temporary file");
    int outfd = fileno(out);
    int errfd = fileno(err);
    int master = -1;
    if (setup == Setup::stdoutfull)
        outfd = open("/dev/full", O_WRONLY);
    if (setup == Setup::stderrterminal) {
        master = posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
            throw std::runtime_error("no pseudo-terminal");
        errfd = open(ptsname(master), O_RDWR | O_NOCTTY);
    }
    if (outfd < 0 || errfd < 0)
        throw std::runtime_error("cannot open the output of the child");

    std::vector<std::string> argv{SPEEDGAUGE_REPORT_PROGRAM};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char *> cargv;
    cargv.reserve(argv.size() + 1);
    for (auto &a : argv)
        cargv.push_back(a.data());
    cargv.push_back(nullptr);

    const pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("cannot fork");
    if (pid == 0) {
        const int in = open("/dev/null", O_RDONLY);
        const rlimit limit{MEMORY_LIMIT, MEMORY_LIMIT};
        if (in < 0 || dup2(in, 0) < 0 || dup2(outfd, 1) < 0 || dup2(errfd, 2) < 0 ||
            (setup == Setup::memorylimited && setrlimit(RLIMIT_AS, &limit) != 0))
            _exit(126);
        execv(cargv[0], cargv.data());
        _exit(127);
    }
    int wstatus = 0;
    while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
    }

    Outcome outcome{WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus), "", ""};
    if (setup != Setup::stdoutfull)
        outcome.out = readall(outfd);
    if (setup == Setup::stderrterminal) {
        // The child is gone, so all it wrote waits in the terminal's buffer.
        fcntl(master, F_SETFL, O_NONBLOCK);
        outcome.err = readall(master, false);
        close(master);
        close(errfd);
    } else {
        outcome.err = readall(errfd);
    }
    if (setup == Setup::stdoutfull)
        close(outfd);
    std::fclose(out);
    std::fclose(err);
    return outcome;
}

}  // namespace speedgauge::testing

#endif
