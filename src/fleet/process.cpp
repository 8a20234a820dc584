/*
 * Starts other programs with fork and exec, collects their output and exit status, and keeps
 * temporary files for as long as an object lives. The piped start builds on the plain one, and the
 * bounded capture builds on the piped one. A start reports failure as pid -1 with an errno value,
 * so a caller tests the pid before it waits or reads. A started child has to be reaped by whoever
 * holds its pid; the capture does that itself.
 */
#include "fleet/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace speedgauge::fleet {

// The child reports a failed dup2 or exec through a close-on-exec pipe: a successful exec closes
// the pipe, so the parent reads end of file, while a failure sends errno. Because the parent
// blocks on that read, a new process group already exists on a successful return, and kill(-pid)
// can reach it.
Spawned spawn(const std::vector<std::string> &argv, int in, int out, int err, bool newgroup,
              int deathsignal)
{
    // Everything the child needs is made before the fork: after it, the
    // child calls only what is safe in a copy of a process.
    std::vector<std::string> copy = argv;
    // These pointers refer into copy, which must stay alive and unchanged until the exec.
    std::vector<char *> cargv;
    cargv.reserve(copy.size() + 1);
    for (std::string &a : copy)
        cargv.push_back(a.data());
    cargv.push_back(nullptr);
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0)
        return {-1, errno};
    const pid_t parent = getpid();

    const pid_t pid = fork();
    if (pid < 0) {
        // Saved first, since close may overwrite errno.
        const int error = errno;
        close(report[0]);
        close(report[1]);
        return {-1, error};
    }
    if (pid == 0) {
        // The parent may have died before the death signal was asked for.
        if (deathsignal != 0 && (prctl(PR_SET_PDEATHSIG, deathsignal) != 0 || getppid() != parent))
            _exit(127);
        if (newgroup)
            setpgid(0, 0);
        // Ignored signals and the signal mask survive an exec, so both are reset here. SIGKILL and
        // SIGSTOP refuse the change, which does no harm.
        struct sigaction action {};
        action.sa_handler = SIG_DFL;
        sigemptyset(&action.sa_mask);
        for (int signo = 1; signo < NSIG; signo++)
            sigaction(signo, &action, nullptr);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        // dup2 clears close-on-exec on the new descriptor, so these three stay open in the program
        // even when the originals do not.
        if (dup2(in, STDIN_FILENO) < 0 || dup2(out, STDOUT_FILENO) < 0 ||
            dup2(err, STDERR_FILENO) < 0) {
            const int error = errno;
            (void)!write(report[1], &error, sizeof error);
            _exit(127);
        }
        execvp(cargv[0], cargv.data());
        const int error = errno;
        (void)!write(report[1], &error, sizeof error);
        _exit(127);
    }
    // With this end still open in the parent, the read below would never see end of file.
    close(report[1]);
    int error = 0;
    ssize_t n;
    while ((n = read(report[0], &error, sizeof error)) < 0 && errno == EINTR) {
    }
    close(report[0]);
    if (n == static_cast<ssize_t>(sizeof error)) {
        // The child has failed and is exiting; reaping it here leaves no zombie, as the caller
        // gets no pid.
        waitfor(pid);
        return {-1, error};
    }
    return {pid, 0};
}

// Folds both endings into one number: exit code 3 gives 3, death by SIGKILL (9) gives 137. A
// failed waitpid gives 128.
int waitfor(pid_t pid)
{
    int wstatus = 0;
    while (waitpid(pid, &wstatus, 0) < 0) {
        if (errno != EINTR)
            return 128;
    }
    return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
}

Piped spawnpiped(const std::vector<std::string> &argv, int deathsignal)
{
    int out[2];
    int err[2];
    if (pipe2(out, O_CLOEXEC) != 0)
        return {{-1, errno}, -1, -1};
    if (pipe2(err, O_CLOEXEC) != 0) {
        const int error = errno;
        close(out[0]);
        close(out[1]);
        return {{-1, error}, -1, -1};
    }
    const int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
    const Spawned child =
        spawn(argv, in < 0 ? STDIN_FILENO : in, out[1], err[1], true, deathsignal);
    if (in >= 0)
        close(in);
    // Only the child's side may hold the write ends, or a reader here would never reach end of
    // file.
    close(out[1]);
    close(err[1]);
    if (child.pid < 0) {
        close(out[0]);
        close(err[0]);
        return {child, -1, -1};
    }
    // The caller now owns both read ends and the unreaped child.
    return {child, out[0], err[0]};
}

// Both pipes are read in turn through poll, so a child that fills one cannot stall while the other
// is awaited. Status 127 stands when the program could not be started.
Captured capture(const std::vector<std::string> &argv, std::chrono::milliseconds bound)
{
    Captured c{127, "", ""};
    const Piped piped = spawnpiped(argv, SIGKILL);
    const Spawned child = piped.child;
    if (child.pid < 0) {
        c.error = "cannot run " + argv[0] + ": " + std::strerror(child.error);
        return c;
    }
    const auto deadline = std::chrono::steady_clock::now() + bound;
    pollfd fds[2] = {{piped.out, POLLIN, 0}, {piped.err, POLLIN, 0}};
    std::string errors;
    int open = 2;
    bool overran = false;
    char buffer[4096];
    while (open > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            // The negative pid kills the whole group, including helpers that the program started
            // and left in it.
            kill(-child.pid, SIGKILL);
            overran = true;
            break;
        }
        if (poll(fds, 2, static_cast<int>(left.count())) < 0 && errno != EINTR)
            break;
        for (pollfd &fd : fds) {
            if (fd.fd < 0 || (fd.revents & (POLLIN | POLLHUP | POLLERR)) == 0)
                continue;
            const ssize_t n = read(fd.fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                close(fd.fd);
                // poll skips negative descriptors, and the cleanup after the loop does too.
                fd.fd = -1;
                open--;
                continue;
            }
            (&fd == &fds[0] ? c.out : errors).append(buffer, static_cast<std::size_t>(n));
        }
    }
    for (pollfd &fd : fds)
        if (fd.fd >= 0)
            close(fd.fd);
    c.status = waitfor(child.pid);
    // Set even if the program itself had already exited and only a descendant held a pipe open.
    if (overran)
        c.status = 128 + SIGKILL;
    // Keeps the first line; without a newline, find gives npos and the whole text is kept.
    c.error = errors.substr(0, errors.find('\n'));
    return c;
}

TempFolder::TempFolder()
{
    const char *tmp = std::getenv("TMPDIR");
    std::string pattern =
        std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/speedgauge-fleet.XXXXXX";
    // mkdtemp replaces the XXXXXX in place, so pattern then holds the real name.
    if (mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("cannot make a temporary folder: " +
                                 std::string(std::strerror(errno)));
    path_ = pattern;
}

TempFolder::~TempFolder()
{
    // rmdir removes only an empty folder, so a file made there by other means than write keeps it
    // in place.
    for (const std::string &f : files_)
        unlink(f.c_str());
    rmdir(path_.c_str());
}

std::string TempFolder::write(const std::string &name, const std::string &text)
{
    std::string file = path_ + "/" + name;
    // Recorded before it is opened, so that a partly written file is also removed.
    files_.push_back(file);
    std::ofstream out(file, std::ios::binary);
    out << text;
    // Closing flushes the buffer, so the test below also catches a late write error such as a full
    // disk.
    out.close();
    if (!out)
        throw std::runtime_error("cannot write " + file);
    return file;
}

}  // namespace speedgauge::fleet
