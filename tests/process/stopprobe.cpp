// stopprobe SIGNAL...: raises each signal in turn under a stops::Catching and
// prints what was told of it, "caught N" or "not told", one line each; then
// it has a child of its own send the first signal to itself and prints how
// that child ended. Its tests start it with some signals ignored.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "process/child.hpp"
#include "process/stops.hpp"

int main(int argc, char **argv)
{
    using namespace speedgauge;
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
        setup.out = setup.err = process::INHERIT;
        std::fflush(stdout);
        process::Child child = process::start(
            {"sh", "-c", std::string("kill -") + argv[1] + " $$; echo alive"}, setup);
        process::wait(child, process::Clock::now() + std::chrono::seconds(10));
        std::printf("child %d\n", child.status());
    }
    return 0;
}
