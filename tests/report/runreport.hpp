// Runs the built speedgauge-report as a child process and collects its exit
// status and both outputs, with standard output on a full device or
// standard error on a terminal when a test needs them there.
#ifndef SPEEDGAUGE_TESTS_REPORT_RUNREPORT_HPP
#define SPEEDGAUGE_TESTS_REPORT_RUNREPORT_HPP

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

extern char **environ;

namespace speedgauge::testing {

struct Outcome {
    int status;  // the exit status, or 128 + the signal that ended it
    std::string out;
    std::string err;
};

enum class Setup { captured, stdoutfull, stderrterminal };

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
    for (auto &a : argv)
        cargv.push_back(a.data());
    cargv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, outfd, 1);
    posix_spawn_file_actions_adddup2(&actions, errfd, 2);
    pid_t pid;
    const int spawned = posix_spawn(&pid, cargv[0], &actions, nullptr, cargv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        throw std::runtime_error(std::string("cannot run ") + cargv[0]);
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
