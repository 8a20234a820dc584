// stopprobe SIGNAL...: raises each signal in turn under a stops::Catching and
// prints what was told of it, "caught N" or "not told", one line each; then
// it has a child of its own send the first signal to itself and prints how
// that child ended. Its tests start it with some signals ignored.
// stopprobe start FILE: captures a command that reads its standard input
// and writes to both outputs, and writes to FILE its status, output and
// error, "STATUS|OUT|ERROR"; its tests start it as a parent might leave it.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "process/child.hpp"
#include "process/stops.hpp"

int main(int argc, char **argv)
{
    using namespace speedgauge;
    if (argc == 3 && std::strcmp(argv[1], "start") == 0) {
        const process::Captured c =
            process::capture({"sh", "-c", "cat; echo out; echo err >&2"}, std::chrono::seconds(10));
        const std::string text = std::to_string(c.status) + "|" + c.out + "|" + c.error;
        const int fd = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        return fd >= 0 && write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size())
                   ? 0
                   : 1;
    }
    stops::Catching stops;
    for (int i = 1; i < argc; i++) {
        std::raise(std::atoi(argv[i]));
        const int told = stops.take();
        if (told != 0)
            std::printf("caught %d\n", told);
        else
            std::printf("not told\n");
    }
    if (argc > 1) {
        process::Setup setup;
        setup.out = setup.err = process::Stream::inherit();
        std::fflush(stdout);
        process::Child child = process::start(
            {"sh", "-c", std::string("kill -") + argv[1] + " $$; echo alive"}, setup);
        process::wait(child, process::Clock::now() + std::chrono::seconds(10));
        std::printf("child %d\n", child.status());
    }
    return 0;
}
