/*
 * Reads plain decimal numbers out of text and turns numbers back into text. Both readers rest on
 * the count of leading digits: a whole number must be digits to its end, a decimal may go on with
 * a point and more digits. The writers go through snprintf or to_string and keep no state.
 */
#include "common/numbers.hpp"

#include <cstdio>
#include <cstdlib>

namespace speedgauge {

std::size_t leadingdigits(std::string_view text)
{
    std::size_t n = 0;
    while (n < text.size() && text[n] >= '0' && text[n] <= '9')
        n++;
    return n;
}

std::optional<std::uint64_t> wholedecimal(std::string_view text, std::uint64_t max)
{
    if (text.empty() || leadingdigits(text) != text.size())
        return std::nullopt;
    std::uint64_t value = 0;
    for (const char ch : text) {
        const auto digit = static_cast<std::uint64_t>(ch - '0');
        // Tests before multiplying, so value cannot wrap. With max 255 and value 25, digit 5 gives
        // (255 - 5) / 10 = 25 and passes, while digit 6 gives 24 and is refused. The first test
        // keeps max - digit from going below zero.
        if (digit > max || value > (max - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

std::optional<double> plaindecimal(std::string_view text)
{
    const std::size_t whole = leadingdigits(text);
    if (whole == 0)
        return std::nullopt;
    if (whole < text.size()) {
        // whole is below the size here, so whole + 1 is at most the size and substr cannot throw;
        // "10." leaves an empty fraction and is refused.
        const std::string_view fraction = text.substr(whole + 1);
        if (text[whole] != '.' || fraction.empty() || leadingdigits(fraction) != fraction.size())
            return std::nullopt;
    }
    // Only digits and one point reach strtod, which reads them as written.
    return std::strtod(std::string(text).c_str(), nullptr);
}

std::string fixed(double value, int decimals)
{
    char out[64];
    std::snprintf(out, sizeof out, "%.*f", decimals, value);
    return out;
}

std::string minutestext(double value)
{
    // Two decimals would show 0.004 as 0.00, so values under 0.01 get six.
    std::string text = fixed(value, value > 0 && value < 0.01 ? 6 : 2);
    // The point stops this loop, so 10 goes from "10.00" to "10." and then "10", never to "1".
    while (text.back() == '0')
        text.pop_back();
    if (text.back() == '.')
        text.pop_back();
    return text;
}

std::string counted(std::int64_t n, const char *one, const char *many)
{
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace speedgauge
