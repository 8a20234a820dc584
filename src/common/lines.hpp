#pragma once

// The one splitter of text into lines, for what the programs read from files
// and from the commands they run.

#include <string_view>

namespace speedgauge {

// eachline hands each line of text that a newline ends to online, without
// its newline, and returns what follows the last newline: the start of a
// line still to come.
template <typename F> std::string_view eachline(std::string_view text, F &&online)
{
    std::size_t start = 0;
    for (std::size_t nl; (nl = text.find('\n', start)) != std::string_view::npos; start = nl + 1)
        online(text.substr(start, nl - start));
    return text.substr(start);
}

// alllines hands every line of text to online, the last one also when no
// newline ends it.
template <typename F> void alllines(std::string_view text, F &&online)
{
    if (const std::string_view rest = eachline(text, online); !rest.empty())
        online(rest);
}

// trimmed is text without the line ends and spaces at its end.
inline std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.remove_suffix(1);
    return text;
}

}  // namespace speedgauge
