// The one reader of numbers from outside, the one median and the one
// splitter of lines.
#include "common/numbers.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/lines.hpp"
#include "common/median.hpp"

namespace {

using namespace speedgauge;

// Plain decimals only: every case below that the C library's readers would
// take, sign, blank, base prefix, exponent, nan, inf, is refused.
TEST(Numbers, WholeDecimalsArePlainDigitsWithinTheirBound)
{
    struct Case {
        const char *text;
        std::uint64_t max;
        std::optional<std::uint64_t> value;
    };
    // The bound is inclusive, and leading zeros are allowed. One more than UINT64_MAX must be
    // refused, not wrapped to 0. With "2" and a bound of 1 the digit alone exceeds the bound,
    // where an unsigned max - digit would wrap.
    const Case cases[] = {
        {"0", 10, 0},
        {"007", 10, 7},
        {"10", 10, 10},
        {"11", 10, std::nullopt},
        {"2", 1, std::nullopt},
        {"10", 9, std::nullopt},
        {"18446744073709551615", UINT64_MAX, UINT64_MAX},
        {"18446744073709551616", UINT64_MAX, std::nullopt},
        {"99999999999999999999999", UINT64_MAX, std::nullopt},
        {"", 10, std::nullopt},
        {"+1", 10, std::nullopt},
        {"-1", 10, std::nullopt},
        {" 1", 10, std::nullopt},
        {"1 ", 10, std::nullopt},
        {"0x1", 100, std::nullopt},
        {"1e1", 100, std::nullopt},
        {"1.0", 100, std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(wholedecimal(c.text, c.max), c.value) << c.text;
    // The result is a count of digits, not their value: 3 for 123.
    EXPECT_EQ(leadingdigits("123abc"), 3u);
    EXPECT_EQ(leadingdigits("abc"), 0u);
}

TEST(Numbers, PlainDecimalsHaveDigitsOnBothSidesOfAPoint)
{
    struct Case {
        const char *text;
        std::optional<double> value;
    };
    // Each accepted value is exact in binary, so comparing for equality needs no tolerance.
    const Case cases[] = {
        {"10", 10.0},
        {"2.5", 2.5},
        {"0.25", 0.25},
        {"007.50", 7.5},
        {".5", std::nullopt},
        {"5.", std::nullopt},
        {"1.2.3", std::nullopt},
        {"", std::nullopt},
        {"-1", std::nullopt},
        {"+1", std::nullopt},
        {"1e3", std::nullopt},
        {"0x10", std::nullopt},
        {"nan", std::nullopt},
        {"inf", std::nullopt},
        {" 1", std::nullopt},
        {"1,5", std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(plaindecimal(c.text), c.value) << c.text;
}

TEST(Numbers, TheMedianOfAnEvenCountIsTheLowerMiddle)
{
    struct Case {
        std::vector<std::int64_t> values;
        std::int64_t median;
    };
    // In sorted order the median is the value at index (n - 1) / 2, with no averaging: 1, 2, 3, 4
    // gives index 1 and so 2, not 2.5, and the six values give index 2 and so 30. The inputs are
    // unsorted on purpose.
    const Case cases[] = {
        {{7}, 7},          {{9, 3}, 3},          {{3, 1, 2}, 2},
        {{4, 1, 3, 2}, 2}, {{5, 5, 1, 9, 9}, 5}, {{10, 40, 30, 20, 60, 50}, 30},
    };
    for (const auto &c : cases)
        EXPECT_EQ(lowermedian(c.values), c.median);
    // Sorted, these are -3.5, 0.5, 1.0 and 2.0, so index 1 gives 0.5.
    EXPECT_EQ(lowermedian(std::vector<double>{-3.5, 1.0, 0.5, 2.0}), 0.5);
}

TEST(Lines, EachLineEndsAtANewlineAndTheRestIsKept)
{
    struct Case {
        const char *text;
        std::vector<std::string> lines;
        const char *rest;
    };
    // The newline is not part of its line, but a carriage return is kept. Two newlines in a row
    // give an empty line between them.
    const Case cases[] = {
        {"", {}, ""},         {"a", {}, "a"}, {"a\n", {"a"}, ""}, {"a\n\nb", {"a", ""}, "b"},
        {"\r\n", {"\r"}, ""},
    };
    for (const auto &c : cases) {
        std::vector<std::string> lines;
        // Each view is copied into a string, so the list does not depend on how long the view
        // stays valid.
        const auto rest = eachline(c.text, [&](std::string_view l) { lines.emplace_back(l); });
        EXPECT_EQ(lines, c.lines) << c.text;
        EXPECT_EQ(rest, c.rest) << c.text;
        std::vector<std::string> all;
        alllines(c.text, [&](std::string_view l) { all.emplace_back(l); });
        // alllines also passes on the unfinished rest, but only when there is one: "a\n\nb" gives
        // a, an empty line and b, while "a\n" gives just a.
        if (*c.rest != '\0')
            lines.emplace_back(c.rest);
        EXPECT_EQ(all, lines) << c.text;
    }
}

}  // namespace
