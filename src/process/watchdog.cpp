#include "process/watchdog.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>

#include "common/io.hpp"
#include "common/lines.hpp"

namespace speedgauge::process {

namespace {

// DONE is the word that tells the watchdog to end without its command.
constexpr std::string_view DONE = "done";

// watchover is the watchdog's own body: it reads what it is told until the
// pipe ends, then runs program with args and the words told, unless one of
// them was DONE.
[[noreturn]] void watchover(const std::string &program, std::vector<std::string> args)
{
    std::string told;
    char buffer[4096];
    ssize_t n = 0;
    while ((n = read(STDIN_FILENO, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0)
            told.append(buffer, static_cast<std::size_t>(n));
    bool finished = false;
    const std::size_t first = args.size();
    alllines(told, [&](std::string_view line) {
        if (line == DONE)
            finished = true;
        else if (!line.empty())
            args.emplace_back(line);
    });
    if (finished || args.size() == first)
        _exit(0);
    std::vector<char *> argv;
    argv.reserve(args.size() + 1);
    for (std::string &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
}

}  // namespace

Watchdog::Watchdog(std::vector<std::string> command)
{
    if (command.empty())
        return;
    const std::string program = findprogram(command.front());
    int ends[2];
    if (program.empty() || pipe2(ends, O_CLOEXEC) != 0)
        return;
    Setup setup;
    setup.in = Stream::descriptor(ends[0]);
    setup.out = Stream::null();
    setup.err = Stream::null();
    setup.deathsignal = 0;
    setup.ignored = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};
    setup.closed = {ends[1]};
    child_ = startfunction([&] { watchover(program, command); }, setup);
    close(ends[0]);
    if (child_.started())
        write_ = ends[1];
    else
        close(ends[1]);
}

Watchdog::~Watchdog()
{
    done();
}

void Watchdog::tell(const std::string &word)
{
    if (write_ >= 0 && !writeall(write_, word + "\n"))
        closewrite();
}

void Watchdog::done()
{
    if (write_ < 0)
        return;
    writeall(write_, std::string(DONE) + "\n");
    closewrite();
    wait(child_, Clock::now() + std::chrono::seconds(2));
}

void Watchdog::abandon()
{
    if (write_ < 0)
        return;
    closewrite();
    child_.release();
}

void Watchdog::closewrite()
{
    close(write_);
    write_ = -1;
}

}  // namespace speedgauge::process
