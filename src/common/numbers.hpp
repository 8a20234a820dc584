#pragma once

// Numbers as the programs read and write them. Every number that comes from
// outside (an option's value, a figure of /proc, a job id in what srun says)
// is read by one rule: plain decimals only, never a sign, a base prefix, an
// exponent, nan or inf, which the C library's readers would all take.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace speedgauge {

// leadingdigits is how many decimal digits text begins with.
std::size_t leadingdigits(std::string_view text);

// wholedecimal reads text that is all decimal digits, leading zeros allowed,
// as a number up to max; none for an empty text, any other character or a
// value above max.
std::optional<std::uint64_t> wholedecimal(std::string_view text, std::uint64_t max = UINT64_MAX);

// plaindecimal reads digits with, or without, a point and digits after it:
// "10", "2.5", "0.25"; none for anything else.
std::optional<double> plaindecimal(std::string_view text);

// fixed is value with the given number of decimals, as printf's %.*f.
std::string fixed(double value, int decimals);

// minutestext shows a number of minutes as it was given: "1", "0.25",
// "0.004".
std::string minutestext(double value);

// counted is n things, named in the singular for one of them:
// counted(1, "switch", "switches") is "1 switch".
std::string counted(std::int64_t n, const char *one, const char *many);

}  // namespace speedgauge
