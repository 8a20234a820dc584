// The stop signals: each stop told once, a Catching over another, the end by
// a signal, and a signal ignored at the start that stays ignored, in this
// program and in the children it starts.
#include "process/stops.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "process/child.hpp"

namespace {

using namespace speedgauge;

TEST(Stops, EachStopIsToldOnceAndTheOldHandlerComesBack)
{
    struct sigaction before {};
    sigaction(SIGTERM, nullptr, &before);
    {
        stops::Catching outer;
        std::raise(SIGTERM);
        std::raise(SIGTERM);
        std::raise(SIGINT);
        EXPECT_EQ(outer.take(), SIGTERM);
        EXPECT_EQ(outer.take(), SIGTERM);
        EXPECT_EQ(outer.take(), SIGINT);
        EXPECT_EQ(outer.take(), 0);
        {
            stops::Catching inner;
            std::raise(SIGHUP);
            EXPECT_EQ(inner.take(), SIGHUP);
        }
        std::raise(SIGHUP);
        EXPECT_EQ(outer.take(), SIGHUP) << "the outer catcher has the stops again";
    }
    struct sigaction after {};
    sigaction(SIGTERM, nullptr, &after);
    EXPECT_EQ(after.sa_handler, before.sa_handler);
}

TEST(Stops, EndByEndsTheProgramByTheSignal)
{
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        stops::Catching stops;
        std::raise(SIGTERM);
        if (stops.take() == SIGTERM)
            stops::endby(SIGTERM);
        _exit(0);
    }
    int wstatus = 0;
    ASSERT_EQ(waitpid(pid, &wstatus, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(wstatus));
    EXPECT_EQ(WTERMSIG(wstatus), SIGTERM);
}

// probe runs the stop probe, raising the signals raised, with the signals
// ignored from its start, and gives what it printed.
std::string probe(const std::vector<int> &ignored, const std::vector<std::string> &raised)
{
    std::vector<std::string> args{SPEEDGAUGE_STOP_PROBE};
    args.insert(args.end(), raised.begin(), raised.end());
    std::vector<char *> argv;
    argv.reserve(args.size() + 1);
    for (std::string &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::FILE *out = std::tmpfile();
    const pid_t pid = fork();
    if (pid == 0) {
        // Whatever this test was started with, the probe starts with these.
        for (const int signo : stops::SIGNALS)
            signal(signo, SIG_DFL);
        for (const int signo : ignored)
            signal(signo, SIG_IGN);
        dup2(fileno(out), STDOUT_FILENO);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    std::string text;
    std::rewind(out);
    for (int ch; (ch = std::fgetc(out)) != EOF;)
        text += static_cast<char>(ch);
    std::fclose(out);
    return text;
}

// Under nohup SIGHUP stays ignored, in a script's background job SIGINT: the
// catcher leaves them so, and so do the children it starts.
TEST(Stops, ASignalIgnoredAtTheStartStaysIgnored)
{
    EXPECT_EQ(probe({}, {"1", "2", "15"}), "caught 1\ncaught 2\ncaught 15\nchild 129\n");
    EXPECT_EQ(probe({SIGHUP}, {"1", "2", "15"}), "not told\ncaught 2\ncaught 15\nalive\nchild 0\n");
    EXPECT_EQ(probe({SIGINT}, {"2", "1"}), "not told\ncaught 1\nalive\nchild 0\n");
}

}  // namespace
