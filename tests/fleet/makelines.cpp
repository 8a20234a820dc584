// makelines NODE MODEL MEDIAN_MS STANDARD ...: prints a report line for each
// four arguments (STANDARD is true or false), made as the fleet's tests make
// theirs (lines.hpp), for the checks that are not written in C++.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "reportlines.hpp"

int main(int argc, char **argv)
{
    if ((argc - 1) % 4 != 0) {
        std::fprintf(stderr, "usage: makelines [NODE MODEL MEDIAN_MS true|false]...\n");
        return 2;
    }
    try {
        std::string text;
        for (int i = 1; i < argc; i += 4) {
            speedgauge::testing::Line line{argv[i], argv[i + 1], std::atoll(argv[i + 2])};
            line.standardwork = std::string(argv[i + 3]) == "true";
            text += speedgauge::testing::reportline(line) + "\n";
        }
        return std::fwrite(text.data(), 1, text.size(), stdout) == text.size() ? 0 : 1;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "makelines: %s\n", e.what());
        return 1;
    }
}
