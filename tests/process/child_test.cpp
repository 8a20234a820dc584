// Child processes: a start that fails, the outputs drained while another
// child is waited for, deadlines that a stop cuts short, a group that goes
// with its leader, commands captured within a bound, and no signal that
// reaches a child before it is ready running this program's handler there.
#include "process/child.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <thread>

namespace {

using namespace speedgauge;
using namespace std::chrono_literals;
using process::Clock;

bool gone(pid_t pid)
{
    const auto deadline = Clock::now() + 5s;
    while (kill(pid, 0) == 0 && Clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    return kill(pid, 0) != 0;
}

TEST(Child, AProgramThatCannotStartIsNamedWhy)
{
    const process::Child missing = process::start({"/nonexistent/program"});
    EXPECT_FALSE(missing.started());
    EXPECT_EQ(missing.error(), ENOENT);
    const process::Captured c = process::capture({"/nonexistent/program"}, 5s);
    EXPECT_EQ(c.status, 127);
    EXPECT_EQ(c.error, "cannot run /nonexistent/program: No such file or directory");
}

TEST(Child, ACommandIsCapturedWithinItsBound)
{
    const process::Captured c = process::capture(
        {"sh", "-c", "echo one; echo two; echo oops >&2; echo more >&2; exit 3"}, 5s);
    EXPECT_EQ(c.status, 3);
    EXPECT_EQ(c.out, "one\ntwo\n");
    EXPECT_EQ(c.error, "oops");

    const auto start = Clock::now();
    const process::Captured slow = process::capture({"sleep", "30"}, 200ms);
    EXPECT_LT(Clock::now() - start, 5s);
    EXPECT_EQ(slow.status, 128 + SIGKILL);
    EXPECT_FALSE(slow.stopped);
}

// While one child is waited for, another's outputs are drained: a child
// that writes more than a pipe holds is not kept waiting.
TEST(Child, EveryPipeIsDrainedWhileAnotherChildIsWaitedFor)
{
    process::Child writer = process::start({"head", "-c", "1048576", "/dev/zero"});
    std::size_t read = 0;
    writer.onout([&read](std::string_view data) { read += data.size(); });
    process::Child sleeper = process::start({"sleep", "0.5"});
    ASSERT_EQ(process::wait(sleeper, Clock::now() + 10s, {{&writer}, nullptr}),
              process::Woke::ended);
    EXPECT_EQ(read, 1048576u);
    EXPECT_EQ(process::wait(writer, Clock::now() + 5s), process::Woke::ended);
    EXPECT_EQ(writer.status(), 0);
}

// What a child started goes with it: killed with its group while the child
// runs, and killed when the child ends without it.
TEST(Child, TheGroupGoesWithItsLeader)
{
    for (const bool leaderends : {false, true}) {
        process::Child child = process::start(
            {"sh", "-c", leaderends ? "sleep 30 & echo $!" : "sleep 30 & echo $!; wait"});
        std::string out;
        child.onout([&out](std::string_view data) { out.append(data); });
        const auto start = Clock::now();
        while (out.find('\n') == std::string::npos && Clock::now() - start < 5s)
            process::wait(child, Clock::now() + 20ms);
        const pid_t sleeper = std::stoi(out);
        if (!leaderends)
            child.signal(SIGKILL);
        EXPECT_EQ(process::wait(child, Clock::now() + 5s), process::Woke::ended) << leaderends;
        EXPECT_LT(Clock::now() - start, process::LINGER) << leaderends;
        EXPECT_TRUE(gone(sleeper)) << leaderends;
        // Reaped, its group is no longer signalled: its number may be another's.
        child.signal(SIGKILL);
    }
}

TEST(Child, AStopCutsAWaitShortAndEndStopsTheChild)
{
    stops::Catching stops;
    process::Child child = process::start({"sleep", "30"});
    std::thread stopper([] {
        std::this_thread::sleep_for(100ms);
        kill(getpid(), SIGTERM);
    });
    const auto start = Clock::now();
    EXPECT_EQ(process::wait(child, Clock::now() + 10s, {{}, &stops}), process::Woke::stopped);
    stopper.join();
    EXPECT_LT(Clock::now() - start, 5s);
    EXPECT_EQ(stops.take(), SIGTERM);
    EXPECT_TRUE(process::end(child, 2s));
    EXPECT_EQ(child.status(), 128 + SIGTERM);

    // One that ignores SIGTERM gets SIGKILL after the grace.
    process::Child stubborn = process::start({"sh", "-c", "trap '' TERM; sleep 30 & wait"});
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(process::end(stubborn, 300ms));
    EXPECT_EQ(stubborn.status(), 128 + SIGKILL);
}

// childrenfile lists the children of this program's main thread, where the
// kernel shows them.
std::string childrenfile()
{
    return "/proc/self/task/" + std::to_string(getpid()) + "/children";
}

// Children are started while another thread sends SIGINT to each child it
// sees, as soon as it sees it: a terminal's interrupt can reach a child
// that is not yet in a group of its own. Not one may run this program's
// handler, which would tell this program of a stop it never had.
TEST(Child, ASignalDuringAStartReachesOnlyTheParent)
{
    if (!std::ifstream(childrenfile()))
        GTEST_SKIP() << childrenfile() << " is not there: the kernel does not list children";
    stops::Catching stops;
    std::atomic<bool> starting{true};
    std::thread sender([&] {
        while (starting) {
            std::ifstream list(childrenfile());
            for (pid_t pid; list >> pid;)
                kill(pid, SIGINT);
        }
    });
    for (int i = 0; i < 400; i++) {
        process::Child child = process::start({"true"});
        process::wait(child, Clock::now() + 5s);
    }
    starting = false;
    sender.join();
    EXPECT_EQ(stops.take(), 0) << "a child ran this program's handler";
}

}  // namespace
