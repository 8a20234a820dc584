// What a run reads of the report program's options.
#include <gtest/gtest.h>

#include "fleet/run/report.hpp"

namespace speedgauge::fleet {
namespace {

TEST(FleetRunReport, TheDefaultTimeLimitGrowsWithRunsAndCopies)
{
    struct Limit {
        std::vector<std::string> args;
        int minutes;
    };
    const Limit cases[] = {
        {{}, 15},
        {{"--opening", "44444455"}, 15},
        {{"--runs", "3"}, 35},
        {{"--runs=3"}, 35},
        {{"--copies", "4", "--runs", "2"}, 85},
        {{"--runs", "2", "--runs", "5"}, 55},  // the last one counts
        {{"--runs", "x"}, 15},                 // the report refuses it
        {{"--runs"}, 15},
        {{"--opening", "--runs"}, 15},
        {{"--runs", "100", "--copies", "100000"}, MAX_TIME_LIMIT},  // what --time-limit takes
    };
    for (const auto &c : cases) {
        std::string shown;
        for (const auto &a : c.args)
            shown += " " + a;
        EXPECT_EQ(defaulttimelimit(c.args), c.minutes) << shown;
    }
}

}  // namespace
}  // namespace speedgauge::fleet
