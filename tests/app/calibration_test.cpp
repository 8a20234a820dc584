#include "app/calibration.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "board/position.hpp"
#include "support/testboard.hpp"

namespace speedgauge {
namespace {

TEST(Allowance, IsMsecsOverTwentyFiveRoundedUp)
{
    const struct {
        int msecs;
        double seconds;
    } cases[] = {{0, 0}, {1, 1}, {25, 1}, {26, 2}, {250, 10}, {251, 11}, {1000000, 40000}};
    for (const auto &c : cases)
        EXPECT_EQ(allowance(c.msecs), c.seconds) << c.msecs;
    for (int m = 0; m <= 10000000; m++) {
        const int roundedup = (m + 24) / 25;
        if (allowance(m) != roundedup)
            FAIL() << "msecs " << m << " gives " << allowance(m);
    }
}

TEST(Replay, PlaysDigitsSkipsTheRestAndStopsAtTheEnd)
{
    const struct {
        const char *opening;
        const char *played;
    } cases[] = {
        {BENCHMARK_OPENING, "13333111"},
        {"1 3;3x3\t3-1+1 1\n", "13333111"},
        {"0891337", "1337"},
        {"13\xff"
         "333111",
         "13"},
        {"", ""},
    };
    for (const auto &c : cases) {
        reset();
        replayopening(c.opening);
        EXPECT_EQ(testing::movestring(), c.played) << '"' << c.opening << '"';
    }
    reset();
    replayopening(BENCHMARK_OPENING);
    EXPECT_EQ(color[0], testing::cell(0, 0) | testing::cell(0, 2) | testing::cell(2, 1) |
                            testing::cell(2, 3));
    EXPECT_EQ(color[1], testing::cell(0, 1) | testing::cell(0, 3) | testing::cell(2, 0) |
                            testing::cell(2, 2));
    EXPECT_EQ(nplies & 1, 0);
}

std::string contents(std::FILE *f)
{
    std::rewind(f);
    std::string s;
    for (int ch = std::fgetc(f); ch != EOF; ch = std::fgetc(f))
        s += static_cast<char>(ch);
    return s;
}

TEST(WriteResult, WritesTheAllowanceLine)
{
    std::FILE *f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(writeresult(f, allowanceline(1), "speedgauge"));
    EXPECT_TRUE(writeresult(f, allowanceline(4321), "speedgauge"));
    EXPECT_EQ(contents(f),
              "You can run your solver for 1 seconds\nYou can run your solver for 4321 seconds\n");
    std::fclose(f);
}

TEST(WriteResult, ReportsAFullDevice)
{
    std::FILE *full = std::fopen("/dev/full", "w");
    if (full == nullptr)
        GTEST_SKIP() << "no /dev/full here";
    ::testing::internal::CaptureStderr();
    const bool written = writeresult(full, allowanceline(7), "speedgauge");
    const std::string message = ::testing::internal::GetCapturedStderr();
    std::fclose(full);
    EXPECT_FALSE(written);
    EXPECT_EQ(message, "speedgauge: cannot write the result: No space left on device\n");
}

}  // namespace
}  // namespace speedgauge
