/*
 * Checks the conversion of milliseconds to an allowance in seconds and the writing of the result
 * line, once to a temporary file that is read back and once to a device that refuses the write.
 */
#include "app/calibration.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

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
    // Integer arithmetic gives the expected value without rounding error: 25 gives 49 / 25 = 1 and
    // 26 gives 50 / 25 = 2. FAIL leaves the test at the first mismatch, so a wrong formula reports
    // one line.
    for (int m = 0; m <= 10000000; m++) {
        const int roundedup = (m + 24) / 25;
        if (allowance(m) != roundedup)
            FAIL() << "msecs " << m << " gives " << allowance(m);
    }
}

std::string contents(std::FILE *f)
{
    // The stream was last written to, so it must be repositioned before it can be read.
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
