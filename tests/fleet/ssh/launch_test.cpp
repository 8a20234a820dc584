// The ssh command, and the program the host's shell runs, run here with
// stand-ins for the report.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "fleet/ssh/launch.hpp"
#include "process/child.hpp"
#include "support/tempdir.hpp"

namespace speedgauge::fleet::ssh {
namespace {

using namespace std::chrono_literals;

// Checks the argv that sshargv builds from an SshJob, then runs its last word, the text from
// remotecommand, in a local sh instead of on a host. Host starts that shell with an input the test
// holds and gathers both outputs. Small scripts stand in for the report and print what they were
// given or leave a child behind, so the tests can compare arguments, exit status and marks on
// standard error, and see what is left once the input ends.
TEST(FleetSsh, TheCommand)
{
    SshJob job;
    job.host = "ssh1";
    job.config = "/etc/sg/ssh_config";
    job.report = "/opt/sg/speedgauge-report";
    const std::vector<std::string> argv = sshargv(job);
    const std::vector<std::string> head{"ssh",
                                        "-F",
                                        "/etc/sg/ssh_config",
                                        "-o",
                                        "BatchMode=yes",
                                        "-o",
                                        "StrictHostKeyChecking=yes",
                                        "-o",
                                        "ConnectTimeout=10",
                                        "-o",
                                        "ServerAliveInterval=5",
                                        "-o",
                                        "ServerAliveCountMax=3",
                                        "-T",
                                        "--",
                                        "ssh1"};
    ASSERT_EQ(argv.size(), head.size() + 1);
    EXPECT_EQ(std::vector<std::string>(argv.begin(), argv.end() - 1), head);
    EXPECT_EQ(argv.back(), remotecommand(job));
    // Without a config file the -F pair must go altogether, so the first -o moves up to index 1.
    job.config.clear();
    EXPECT_EQ(sshargv(job)[1], "-o");
}

// What the host's shell reads back of a quoted word is the word, byte for
// byte.
TEST(FleetSsh, AQuotedWordComesBackAsItWas)
{
    for (const std::string word :
         {"", "a b", "'", "''", "\"", "$(touch /x)", "`id`", "\\", "new\nline", "*", ";", "&&",
          "-x", "\xc3\xa9", "\x01\x7f", "a'b'c"}) {
        // The NUL after the word makes a byte lost or added at its end show. A word the shell had
        // split would show too: printf goes round its format for each argument, so a bare a b
        // would give a, NUL, b, NUL.
        const process::Captured c = process::capture(
            {"sh", "-c", "printf '%s\\0' " + ssh::quoted(word)}, std::chrono::seconds(5));
        EXPECT_EQ(c.out, word + std::string(1, '\0')) << word;
    }
}

// Host is the host's end of a run, run here: the program in a shell, its
// input the connection the fleet feeds.
struct Host {
    process::Child shell;
    std::string out;
    std::string err;
    explicit Host(const SshJob &job)
    {
        process::Setup setup;
        setup.in = process::Stream::feed();
        shell = process::start({"sh", "-c", remotecommand(job)}, setup);
        // Both callbacks write through this, so a Host has to stay where it was built for as long
        // as its shell may give output.
        shell.onout([this](std::string_view data) { out.append(data); });
        shell.onerr([this](std::string_view data) { err.append(data); });
    }
    // True only if the wait woke because the shell ended; a wait that runs into the bound gives
    // false, and the tests then stop before they read the status.
    bool ended(std::chrono::seconds bound)
    {
        return process::wait(shell, process::Clock::now() + bound) == process::Woke::ended;
    }
};

std::string script(const speedgauge::testing::TempDir &dir, const std::string &name,
                   const std::string &body)
{
    std::string path = dir.write(name, "#!/bin/sh\n" + body + "\n");
    chmod(path.c_str(), 0755);
    return path;
}

TEST(FleetSsh, TheHostsProgramRunsTheReportAsItIsGiven)
{
    const speedgauge::testing::TempDir dir;
    SshJob job;
    job.host = "ssh7";
    job.task = 6;
    job.timelimit = 5;
    // Prints two variables of its environment and then its arguments, each closed by a NUL, so
    // that a space or a newline inside one can't pass for a boundary. The 3 must come back as the
    // shell's own status.
    job.report = script(dir, "report",
                        "printf '%s\\0' \"$SPEEDGAUGE_FLEET_NODE\" \"$SPEEDGAUGE_FLEET_TASK\" "
                        "\"$@\"; exit 3");
    job.reportargs = {"a b", "'", "$(x)", "", "new\nline"};
    // The connection stays open, as the fleet keeps it: its end would end
    // the report, maybe before it wrote.
    Host host(job);
    ASSERT_TRUE(host.ended(10s));
    EXPECT_EQ(host.shell.status(), 3);
    std::string given;
    // The order is the node, the task number as text, the --json put in front, and then reportargs
    // unchanged, the empty one included.
    for (const std::string word : {"ssh7", "6", "--json", "a b", "'", "$(x)", "", "new\nline"})
        given += word + std::string(1, '\0');
    EXPECT_EQ(host.out, given);
    EXPECT_NE(host.err.find(std::string(MARK) + "started"), std::string::npos) << host.err;

    // 127 is the shell's usual status for a command not found; the mark on standard error is what
    // tells this apart from a report that itself ends with 127.
    job.report = dir.file("nosuch");
    Host missing(job);
    ASSERT_TRUE(missing.ended(10s));
    EXPECT_EQ(missing.shell.status(), 127);
    EXPECT_NE(missing.err.find(std::string(MARK) + "missing " + job.report), std::string::npos)
        << missing.err;
}

// The end of the connection ends the report, with what it started; a copy
// sent first runs from a private folder that goes with it.
TEST(FleetSsh, TheConnectionsEndEndsTheReportAndItsCopy)
{
    const speedgauge::testing::TempDir dir;
    const std::string pidfile = dir.file("pid");
    SshJob job;
    job.host = "ssh1";
    job.timelimit = 5;
    // The sleep is a child of the report, not of the shell, so its pid shows whether the end
    // reaches further down than the report.
    job.report = script(dir, "report", "sleep 600 & echo $! > " + pidfile + "; wait");
    Host host(job);
    host.shell.feed("\n");
    // Waits up to 500 times 10 ms, 5 s, for the pid file: input ended earlier could stop the
    // report before it had started the sleep.
    for (int i = 0; i < 500 && !std::filesystem::exists(pidfile); i++)
        std::this_thread::sleep_for(10ms);
    host.shell.endinput();
    ASSERT_TRUE(host.ended(15s)) << host.err;
    pid_t sleeper = 0;
    std::ifstream(pidfile) >> sleeper;
    ASSERT_GT(sleeper, 0);
    // Signal 0 sends nothing and only asks whether the pid exists. A killed process keeps its pid
    // until it is reaped, hence up to 3 s of asking.
    for (int i = 0; i < 300 && kill(sleeper, 0) == 0; i++)
        std::this_thread::sleep_for(10ms);
    EXPECT_NE(kill(sleeper, 0), 0) << "the report's child outlived it";

    const std::string tmp = dir.file("tmp");
    std::filesystem::create_directory(tmp);
    const char *saved = std::getenv("TMPDIR");
    // Copied before setenv, which may make the pointer from getenv stale; after that, saved is
    // only compared with null.
    const std::string before = saved != nullptr ? saved : "";
    // Has to be set before Host starts the shell, which takes its environment from this process at
    // that moment.
    setenv("TMPDIR", tmp.c_str(), 1);
    const std::string program = "#!/bin/sh\necho \"copied: $0 $*\"\n";
    const std::string copy = dir.write("copy", program);
    SshJob copied = job;
    copied.copied = true;
    // The program travels on the same input as what follows it, so bytes must match what feedfile
    // sends, or the copy would be cut short or run on into the newline.
    copied.bytes = program.size();
    copied.reportargs = {"--runs", "2"};
    Host other(copied);
    const int fd = open(copy.c_str(), O_RDONLY | O_CLOEXEC);
    other.shell.feedfile(fd, static_cast<off_t>(program.size()));
    other.shell.feed("\n");
    ASSERT_TRUE(other.ended(10s)) << other.err;
    close(fd);
    if (saved != nullptr)
        setenv("TMPDIR", before.c_str(), 1);
    else
        unsetenv("TMPDIR");
    EXPECT_EQ(other.shell.status(), 0) << other.err;
    // The copy prints its own $0, which proves that it ran from a new folder under TMPDIR and not
    // from the path in job.report.
    EXPECT_EQ(other.out.rfind("copied: " + tmp + "/speedgauge-fleet.", 0), 0u) << other.out;
    EXPECT_NE(other.out.find("/speedgauge-report --json --runs 2\n"), std::string::npos)
        << other.out;
    EXPECT_TRUE(std::filesystem::is_empty(tmp)) << "the private folder is left";
}

}  // namespace
}  // namespace speedgauge::fleet::ssh
