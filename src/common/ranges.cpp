/*
 * Parses the list in one pass: a single position moves through the text, number takes a decimal at
 * it, and readranges decides by the character that follows. The first thing out of place ends the
 * parse with no partial result.
 */
#include "common/ranges.hpp"

#include <cstddef>

#include "common/numbers.hpp"

namespace speedgauge {

namespace {

// number reads the decimal at list[pos], up to max, and moves pos past it.
std::optional<int> number(std::string_view list, std::size_t &pos, int max)
{
    const std::size_t digits = leadingdigits(list.substr(pos));
    const auto value = wholedecimal(list.substr(pos, digits), static_cast<std::uint64_t>(max));
    pos += digits;
    if (!value)
        return std::nullopt;
    return static_cast<int>(*value);
}

}  // namespace

std::optional<std::vector<Range>> readranges(std::string_view list, int max)
{
    std::vector<Range> items;
    std::size_t pos = 0;
    while (true) {
        const auto first = number(list, pos, max);
        if (!first)
            return std::nullopt;
        int last = *first;
        // For "0-3,8" the first item gives {0, 3} and leaves pos on the comma; 8 has no dash after
        // it and gives {8, 8}.
        if (pos < list.size() && list[pos] == '-') {
            pos++;
            const auto end = number(list, pos, max);
            if (!end || *end < *first)
                return std::nullopt;
            last = *end;
        }
        items.push_back({*first, last});
        if (pos == list.size())
            return items;
        if (list[pos] != ',')
            return std::nullopt;
        pos++;
    }
}

}  // namespace speedgauge
