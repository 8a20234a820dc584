#include "process/subreaper.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string>
#include <string_view>
#include <thread>

#include "common/numbers.hpp"

namespace speedgauge::process {

namespace {

// PID_MAX is the largest process number the kernel gives (4194304).
constexpr std::uint64_t PID_MAX = 1 << 22;

// MAX_PAUSE bounds the pause between two looks: a killed process is gone
// within a few milliseconds, its children taken in as it goes.
constexpr auto MAX_PAUSE = std::chrono::milliseconds(16);

// parentof is the parent of process pid, as its /proc stat shows it; -1
// when it has gone or cannot be read.
pid_t parentof(const std::string &pid)
{
    const std::string path = "/proc/" + pid + "/stat";
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    char buffer[512];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    close(fd);
    if (n <= 0)
        return -1;
    // "pid (name) state ppid ...", where the name may hold ')' and spaces.
    const std::string_view stat(buffer, static_cast<std::size_t>(n));
    const std::size_t close = stat.rfind(')');
    if (close == std::string_view::npos || close + 4 >= stat.size())
        return -1;
    const auto parent =
        wholedecimal(stat.substr(close + 4, stat.find(' ', close + 4) - (close + 4)), PID_MAX);
    return parent ? static_cast<pid_t>(*parent) : -1;
}

// ownproc tells whether /proc is of this program's PID namespace, where
// the numbers it shows are the ones that kill and waitpid take.
bool ownproc(pid_t self)
{
    char link[32];
    const ssize_t n = readlink("/proc/self", link, sizeof link);
    return n > 0 && std::string(link, static_cast<std::size_t>(n)) == std::to_string(self);
}

// children lists the processes whose parent is self; false when /proc
// cannot be read.
bool children(pid_t self, std::vector<pid_t> &found)
{
    DIR *proc = opendir("/proc");
    if (proc == nullptr)
        return false;
    while (const dirent *entry = readdir(proc)) {
        const std::string name = entry->d_name;
        const auto pid = wholedecimal(name, PID_MAX);
        if (pid && parentof(name) == self)
            found.push_back(static_cast<pid_t>(*pid));
    }
    closedir(proc);
    return true;
}

}  // namespace

Subreaping::Subreaping()
{
    if (prctl(PR_GET_CHILD_SUBREAPER, &previous_) != 0)
        previous_ = 0;
    taken_ = prctl(PR_SET_CHILD_SUBREAPER, 1) == 0;
}

Subreaping::~Subreaping()
{
    if (taken_)
        prctl(PR_SET_CHILD_SUBREAPER, previous_);
}

std::string Subreaping::endorphans(const std::vector<const Child *> &kept,
                                   Clock::duration bound) const
{
    const pid_t self = getpid();
    if (!ownproc(self))
        return "/proc is not of this program's PID namespace";
    std::vector<pid_t> spared;
    for (const Child *child : kept)
        if (child != nullptr && child->started() && !child->ended())
            spared.push_back(child->pid());
    const auto deadline = Clock::now() + bound;
    Clock::duration pause = std::chrono::milliseconds(1);
    for (;;) {
        std::vector<pid_t> left;
        if (!children(self, left))
            return "/proc cannot be read";
        left.erase(std::remove_if(left.begin(), left.end(),
                                  [&spared](pid_t pid) {
                                      return std::find(spared.begin(), spared.end(), pid) !=
                                             spared.end();
                                  }),
                   left.end());
        if (left.empty())
            return "";
        const auto now = Clock::now();
        if (now >= deadline)
            return std::to_string(left.size()) + " still there after " +
                   std::to_string(
                       std::chrono::duration_cast<std::chrono::milliseconds>(bound).count()) +
                   " ms";
        // A child's number is not given again before it is reaped, which
        // only this program can do: it stays the child's from the look to
        // the kill.
        for (const pid_t pid : left)
            kill(pid, SIGKILL);
        bool allreaped = true;
        for (const pid_t pid : left) {
            int status = 0;
            pid_t reaped;
            while ((reaped = waitpid(pid, &status, WNOHANG)) < 0 && errno == EINTR) {
            }
            allreaped = allreaped && reaped != 0;
        }
        // Those reaped left their children here as they went: look again
        // at once.
        if (!allreaped) {
            std::this_thread::sleep_for(std::min(pause, deadline - now));
            pause = std::min<Clock::duration>(2 * pause, MAX_PAUSE);
        }
    }
}

}  // namespace speedgauge::process
