// Subreaping: what leaves a child's group for a session of its own comes
// back to this program, and is ended and reaped generation by generation,
// while the children this program owns are left as they are.
#include "process/subreaper.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/tempdir.hpp"

namespace {

using namespace speedgauge;
using namespace std::chrono_literals;
using process::Clock;

int subreaper()
{
    int on = -1;
    prctl(PR_GET_CHILD_SUBREAPER, &on);
    return on;
}

// The setting holds for the scope, and what was in force comes back.
TEST(Subreaping, TheSettingIsTheScopes)
{
    const int atstart = subreaper();
    for (const int before : {0, 1}) {
        ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, before), 0);
        {
            const process::Subreaping scope;
            EXPECT_TRUE(scope.taken());
            EXPECT_EQ(subreaper(), 1);
        }
        EXPECT_EQ(subreaper(), before);
    }
    prctl(PR_SET_CHILD_SUBREAPER, atstart);
}

// readpids waits up to 5 s for file to hold a line, and reads its numbers.
std::vector<pid_t> readpids(const std::string &file)
{
    std::vector<pid_t> pids;
    for (const auto deadline = Clock::now() + 5s; pids.empty() && Clock::now() < deadline;) {
        std::ifstream in(file);
        std::string line;
        if (std::getline(in, line) && in.good())
            for (std::istringstream numbers(line); numbers;) {
                pid_t pid = 0;
                if (numbers >> pid)
                    pids.push_back(pid);
            }
        std::this_thread::sleep_for(10ms);
    }
    return pids;
}

// reaped tells whether pid is gone and reaped: kill finds a zombie still.
bool reaped(pid_t pid)
{
    return kill(pid, 0) != 0 && errno == ESRCH;
}

pid_t parentof(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    std::getline(in, stat);
    const std::size_t close = stat.rfind(')');
    return close == std::string::npos ? -1 : std::atoi(stat.c_str() + close + 4);
}

// A function child forks one that leaves for a session of its own, which
// starts a grandchild that runs with a child of its own, and another that
// exits at once, and then exits itself: the grandchild and the one that
// exited (a zombie) are taken in, and the grandchild's child only once the
// grandchild is gone. Two children this program owns are spared: one that
// runs, with a child of its own, and one that has ended and is not yet
// reaped, whose status is still its own.
TEST(Subreaping, WhatLeftTheGroupIsEndedAndReapedAndOwnedChildrenAreLeft)
{
    const process::Subreaping scope;
    ASSERT_TRUE(scope.taken());
    const speedgauge::testing::TempDir folder;
    const std::string left = folder.file("subreaper-left");
    const std::string zombie = folder.file("subreaper-zombie");

    process::Child running = process::start({"sh", "-c", "sleep 30 & echo $!; wait"});
    std::string said;
    running.onout([&said](std::string_view data) { said.append(data); });
    process::Child ended = process::start({"sh", "-c", "exit 3"});

    process::Setup quiet;
    quiet.out = quiet.err = process::Stream::null();
    process::Child parent = process::startfunction(
        [&] {
            const pid_t middle = fork();
            if (middle == 0) {
                setsid();
                if (fork() == 0) {
                    const std::string script = "sleep 300 & echo $$ $! > " + left + ".new; mv " +
                                               left + ".new " + left + "; exec sleep 300";
                    execl("/bin/sh", "sh", "-c", script.c_str(), static_cast<char *>(nullptr));
                    _exit(127);
                }
                const pid_t exits = fork();
                if (exits == 0)
                    _exit(0);
                siginfo_t info{};
                waitid(P_PID, static_cast<id_t>(exits), &info, WEXITED | WNOWAIT);
                std::ofstream(zombie) << exits << "\n";
                readpids(left);
                _exit(0);
            }
            waitpid(middle, nullptr, 0);
        },
        quiet);
    ASSERT_EQ(process::wait(parent, Clock::now() + 10s), process::Woke::ended);
    const std::vector<pid_t> grandchild = readpids(left);
    const std::vector<pid_t> exited = readpids(zombie);
    ASSERT_EQ(grandchild.size(), 2u);
    ASSERT_EQ(exited.size(), 1u);
    EXPECT_EQ(parentof(grandchild[0]), getpid()) << "the grandchild was not taken in";
    EXPECT_EQ(parentof(grandchild[1]), grandchild[0]);
    EXPECT_FALSE(reaped(exited[0])) << "the one that exited is no zombie of ours";
    for (const auto deadline = Clock::now() + 5s;
         said.find('\n') == std::string::npos && Clock::now() < deadline;)
        process::wait(running, Clock::now() + 20ms);
    const pid_t sleeper = std::atoi(said.c_str());
    ASSERT_GT(sleeper, 0);
    siginfo_t info{};
    for (const auto deadline = Clock::now() + 5s; info.si_pid == 0 && Clock::now() < deadline;) {
        waitid(P_PID, static_cast<id_t>(ended.pid()), &info, WEXITED | WNOHANG | WNOWAIT);
        std::this_thread::sleep_for(1ms);
    }
    ASSERT_NE(info.si_pid, 0) << "the owned child that ends did not end";

    EXPECT_EQ(scope.endorphans({&running, &ended}), "");
    for (const pid_t pid : {grandchild[0], grandchild[1], exited[0]})
        EXPECT_TRUE(reaped(pid)) << pid;
    EXPECT_FALSE(running.reap()) << "an owned child was ended";
    EXPECT_EQ(kill(sleeper, 0), 0) << "the owned child's own child was ended";
    running.signal(SIGTERM);
    EXPECT_EQ(process::wait(running, Clock::now() + 5s), process::Woke::ended);
    EXPECT_EQ(running.status(), 128 + SIGTERM);
    EXPECT_EQ(process::wait(ended, Clock::now() + 5s), process::Woke::ended);
    EXPECT_EQ(ended.status(), 3);
    for (const pid_t pid : {grandchild[0], grandchild[1]})
        kill(pid, SIGKILL);
}

}  // namespace
