/*
 * Converts between seconds since 1970 and UTC text. Writing goes through gmtime_r and strftime;
 * reading checks the shape of the text, then the range of each field, and then counts days by
 * arithmetic alone, so neither direction depends on the local time zone.
 */
#include "common/utctime.hpp"

#include <ctime>

#include "common/numbers.hpp"

namespace speedgauge {

namespace {

std::tm utcof(std::int64_t seconds)
{
    const auto t = static_cast<std::time_t>(seconds);
    std::tm utc{};
    gmtime_r(&t, &utc);
    return utc;
}

std::string formatted(std::int64_t seconds, const char *format)
{
    const std::tm utc = utcof(seconds);
    char text[64];
    const std::size_t n = std::strftime(text, sizeof text, format, &utc);
    return std::string(text, n);
}

bool leap(std::int64_t year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// month must be 1 to 12, since it indexes the table; readisoutc tests it first.
int daysin(std::int64_t year, int month)
{
    constexpr int DAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && leap(year) ? 29 : DAYS[month - 1];
}

// daysfromepoch is the days from 1970-01-01 to a date of the proleptic
// Gregorian calendar (H. Hinnant's days_from_civil).
std::int64_t daysfromepoch(std::int64_t year, int month, int day)
{
    // The year is counted from March, so a leap day falls at its end: 1970-01-01 becomes year
    // 1969, with January its eleventh month.
    year -= month <= 2 ? 1 : 0;
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const std::int64_t yoe = year - era * 400;
    // Days since 1 March: for 1 January, (153 * 10 + 2) / 5 + 1 - 1 = 306.
    const std::int64_t doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // An era of 400 years has 146097 days. For 1970-01-01, era is 4 and doe 135080, so 584388 +
    // 135080 - 719468 = 0.
    return era * 146097 + doe - 719468;
}

}  // namespace

std::string isoutc(std::int64_t seconds)
{
    return formatted(seconds, "%Y-%m-%dT%H:%M:%SZ");
}

std::string minuteutc(std::int64_t seconds)
{
    return formatted(seconds, "%Y-%m-%d %H:%M UTC");
}

std::optional<std::int64_t> readisoutc(std::string_view text)
{
    // YYYY-MM-DDTHH:MM:SSZ: 20 characters, the separators in their places.
    constexpr std::string_view SHAPE = "0000-00-00T00:00:00Z";
    if (text.size() != SHAPE.size())
        return std::nullopt;
    for (std::size_t i = 0; i < SHAPE.size(); i++)
        if (SHAPE[i] != '0' ? text[i] != SHAPE[i] : (text[i] < '0' || text[i] > '9'))
            return std::nullopt;
    // The loop above has found digits at each of these places, so wholedecimal gives a value and
    // the optional can be read without a test.
    const auto field = [&](std::size_t at, std::size_t length) {
        return static_cast<int>(*wholedecimal(text.substr(at, length)));
    };
    const int year = field(0, 4), month = field(5, 2), day = field(8, 2);
    const int hour = field(11, 2), minute = field(14, 2), second = field(17, 2);
    // The tests of month stand before daysin, which relies on them. A leap second, written as 60,
    // is refused.
    if (month < 1 || month > 12 || day < 1 || day > daysin(year, month) || hour > 23 ||
        minute > 59 || second > 59)
        return std::nullopt;
    return ((daysfromepoch(year, month, day) * 24 + hour) * 60 + minute) * 60 + second;
}

}  // namespace speedgauge
