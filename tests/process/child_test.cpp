// Child processes: a start that fails, the outputs drained while another
// child is waited for, deadlines that a stop cuts short, a group that goes
// with its leader, commands captured within a bound, and no signal that
// reaches a child before it is ready running this program's handler there.
#include "process/child.hpp"

#include <fcntl.h>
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

#include "support/tempdir.hpp"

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
    EXPECT_EQ(c.how, process::Captured::How::notstarted);
    EXPECT_EQ(c.status, 127);
    EXPECT_EQ(c.error, "cannot run /nonexistent/program: No such file or directory");
    process::Child never = process::start({"no-such-program-anywhere"});
    EXPECT_EQ(never.error(), ENOENT);
    EXPECT_EQ(process::wait(never, Clock::now() + 1s), process::Woke::notstarted);
    EXPECT_FALSE(process::end(never, 100ms));

    // A child's standard input is never a pipe: nothing here writes to one.
    process::Setup piped;
    piped.in = process::Stream::pipe();
    EXPECT_EQ(process::start({"true"}, piped).error(), EINVAL);
}

// A command that ended within its bound did not overrun, though one it left
// behind in a session of its own holds its pipes past the bound.
TEST(Child, ACommandThatEndedInTimeDidNotOverrun)
{
    const process::Captured c =
        process::capture({"sh", "-c", "(setsid sleep 3 &); echo done; exit 3"}, 1s);
    EXPECT_EQ(c.how, process::Captured::How::ended);
    EXPECT_EQ(c.status, 3);
    EXPECT_EQ(c.out, "done\n");
}

// readall reads what comes on fd until it closes.
std::string readall(int fd)
{
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(n));
    return text;
}

const char *const READS_AND_WRITES = "cat; echo out; echo err >&2";

// A program whose standard descriptors are all closed still gives each child
// the /dev/null, output and error its Setup says: the descriptors made for
// the child take the numbers 0-2 here, and are arranged without one
// overwriting another or keeping close-on-exec.
TEST(Child, AChildIsArrangedWhateverTheNumbersOfItsDescriptors)
{
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    process::Setup setup;
    setup.out = setup.err = process::Stream::inherit();
    process::Child parent = process::startfunction(
        [&] {
            close(report[0]);
            close(STDIN_FILENO);
            close(STDOUT_FILENO);
            close(STDERR_FILENO);
            const process::Captured c = process::capture({"sh", "-c", READS_AND_WRITES}, 10s);
            const std::string text = std::to_string(c.status) + "|" + c.out + "|" + c.error;
            (void)!write(report[1], text.data(), text.size());
        },
        setup);
    close(report[1]);
    const std::string text = readall(report[0]);
    close(report[0]);
    process::wait(parent, Clock::now() + 10s);
    EXPECT_EQ(text, "0|out\n|err");

    // An output inherited in its own place loses close-on-exec there.
    int kept[2];
    ASSERT_EQ(pipe(kept), 0);
    process::Child inheriting = process::startfunction([&] {
        close(kept[0]);
        dup3(kept[1], STDOUT_FILENO, O_CLOEXEC);
        close(kept[1]);
        process::Setup inherit;
        inherit.out = process::Stream::inherit();
        process::Child echo = process::start({"sh", "-c", "echo kept"}, inherit);
        process::wait(echo, Clock::now() + 10s);
    });
    close(kept[1]);
    EXPECT_EQ(readall(kept[0]), "kept\n");
    close(kept[0]);
    process::wait(inheriting, Clock::now() + 10s);
}

// A program started as a parent may leave it, with SIGCHLD ignored (the
// kernel would reap its children itself) or with its standard descriptors
// closed, still waits for its children and hands them what they are meant
// to have.
TEST(Child, AProgramStartedBadlyStillRunsItsChildren)
{
    const speedgauge::testing::TempDir folder;
    const std::string file = folder.file("stopprobe-start");
    for (const bool closed : {false, true}) {
        SCOPED_TRACE(closed ? "0-2 closed" : "SIGCHLD ignored");
        unlink(file.c_str());
        process::Setup setup;
        if (!closed)
            setup.ignored = {SIGCHLD};
        process::Child probe = process::startfunction(
            [&] {
                if (closed)
                    for (int fd = 0; fd < 3; fd++)
                        close(fd);
                execl(SPEEDGAUGE_STOP_PROBE, SPEEDGAUGE_STOP_PROBE, "start", file.c_str(),
                      static_cast<char *>(nullptr));
                _exit(126);
            },
            setup);
        ASSERT_EQ(process::wait(probe, Clock::now() + 20s), process::Woke::ended);
        EXPECT_EQ(probe.status(), 0);
        std::ifstream in(file);
        std::stringstream text;
        text << in.rdbuf();
        EXPECT_EQ(text.str(), "0|out\n|err");
    }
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
    EXPECT_EQ(slow.how, process::Captured::How::overran);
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

// A wait for whichever of several children ends first wakes at its end,
// drains the others meanwhile, passes over a child that never started, and
// with none is a pause.
TEST(Child, AWaitForAnyWakesAtTheFirstEnd)
{
    process::Child slow = process::start({"sleep", "5"});
    process::Child writer = process::start({"sh", "-c", "head -c 1048576 /dev/zero; exit 3"});
    std::size_t read = 0;
    writer.onout([&read](std::string_view data) { read += data.size(); });
    process::Child never = process::start({"/nonexistent/program"});
    const auto start = Clock::now();
    EXPECT_EQ(process::waitany({&slow, &never, &writer}, Clock::now() + 10s), process::Woke::ended);
    EXPECT_LT(Clock::now() - start, 3s);
    EXPECT_EQ(read, 1048576u);
    EXPECT_TRUE(writer.ended());
    EXPECT_EQ(writer.status(), 3);
    EXPECT_FALSE(slow.ended());
    const auto paused = Clock::now();
    EXPECT_EQ(process::waitany({&never}, Clock::now() + 100ms), process::Woke::deadline);
    EXPECT_GE(Clock::now() - paused, 100ms);
}

// A child fed its input takes it as it reads, however much more than a pipe
// holds, while this program waits; endinput gives it the end of its input,
// and one that closed its input costs its feeder nothing but what it lost.
TEST(Child, AFedChildTakesItsInputAsItReads)
{
    process::Setup setup;
    setup.in = process::Stream::feed();
    process::Child counter = process::start({"wc", "-c"}, setup);
    std::string out;
    counter.onout([&out](std::string_view data) { out.append(data); });
    const std::string chunk(1 << 20, 'x');
    for (int i = 0; i < 3; i++)
        counter.feed(chunk);
    EXPECT_TRUE(counter.inputopen());
    counter.endinput();
    EXPECT_EQ(process::wait(counter, Clock::now() + 10s), process::Woke::ended);
    EXPECT_EQ(out, "3145728\n");
    EXPECT_FALSE(counter.inputopen());

    // A file first, then what is fed.
    const speedgauge::testing::TempDir dir;
    const std::string file = dir.write("file", std::string(200000, 'f') + "end");
    const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    process::Child reader = process::start({"sh", "-c", "head -c 200003 | tail -c 3; cat"}, setup);
    std::string read;
    reader.onout([&read](std::string_view data) { read.append(data); });
    reader.feedfile(fd, 200003);
    reader.feed(" and after\n");
    reader.endinput();
    EXPECT_EQ(process::wait(reader, Clock::now() + 10s), process::Woke::ended);
    close(fd);
    EXPECT_EQ(read, "end and after\n");

    process::Child deaf = process::start({"sh", "-c", "exec <&-; sleep 0.2"}, setup);
    std::this_thread::sleep_for(100ms);
    deaf.feed(chunk);
    deaf.feed(chunk);
    deaf.endinput();
    EXPECT_EQ(process::wait(deaf, Clock::now() + 5s), process::Woke::ended);
    EXPECT_FALSE(deaf.inputopen());

    process::Setup wrong;
    wrong.out = process::Stream::feed();
    EXPECT_EQ(process::start({"true"}, wrong).error(), EINVAL);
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

    // One that is stopped is let go on, to take SIGTERM as it means to.
    process::Child paused =
        process::start({"sh", "-c", "trap 'exit 7' TERM; while :; do sleep 0.1; done"});
    std::this_thread::sleep_for(100ms);
    paused.signal(SIGSTOP);
    EXPECT_TRUE(process::end(paused, 2s));
    EXPECT_EQ(paused.status(), 7);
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
