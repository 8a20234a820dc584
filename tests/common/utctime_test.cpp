// The one form of a UTC time that reports write and the fleet reads back.
#include "common/utctime.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <string>

namespace {

using namespace speedgauge;

// The writer is the C library's calendar, the reader its own: they agree on
// a day a week from 1900 to 2100, at a time of day that differs each time.
TEST(UtcTime, ReadsBackWhatItWritesAgainstTheLibrarysCalendar)
{
    for (std::int64_t t = -2208988800; t < 4102444800; t += 86400 * 7 + 3601) {
        if (static_cast<std::int64_t>(static_cast<std::time_t>(t)) != t)
            continue;  // beyond a 32-bit time_t
        const std::string text = isoutc(t);
        ASSERT_EQ(text.size(), 20U) << t;
        ASSERT_EQ(readisoutc(text), t) << text;
    }
    EXPECT_EQ(isoutc(1799052012), "2027-01-04T08:40:12Z");
    EXPECT_EQ(minuteutc(1799052012), "2027-01-04 08:40 UTC");
    EXPECT_EQ(readisoutc("2024-02-29T23:59:59Z"), 1709251199);
}

TEST(UtcTime, RefusesEveryOtherForm)
{
    for (const char *text :
         {"", "2027-01-04T08:40:12", "2027-01-04T08:40:12+00:00", "2027-01-04 08:40:12Z",
          "2027-1-04T08:40:12Z", "2027-01-04T08:40:12z", "2027-13-04T08:40:12Z",
          "2027-00-04T08:40:12Z", "2027-01-00T08:40:12Z", "2027-01-32T08:40:12Z",
          "2027-02-29T08:40:12Z", "2100-02-29T08:40:12Z", "2027-01-04T24:00:00Z",
          "2027-01-04T08:60:12Z", "2027-01-04T08:40:60Z", "+027-01-04T08:40:12Z",
          "2027-01-04T08:40:1 Z", "2027-01-04T08:40:12Z "})
        EXPECT_EQ(readisoutc(text), std::nullopt) << text;
    EXPECT_NE(readisoutc("2000-02-29T00:00:00Z"), std::nullopt);
}

}  // namespace
