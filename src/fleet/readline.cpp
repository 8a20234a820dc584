// readline: the parsing of a kept line, the reader's hot path.
#include "fleet/lineparse.hpp"

namespace speedgauge::fleet {

// Flattened: left to itself, g++ keeps the parser's appends to its token out
// of line, which costs a quarter more instructions a line (callgrind, i386).
__attribute__((flatten)) Reading readline(std::string_view line)
{
    if (line.substr(0, TASKLINE.size()) == TASKLINE)
        return lineparse::readtaskline(line.substr(TASKLINE.size()));
    return lineparse::parse(line.begin(), line.end());
}

}  // namespace speedgauge::fleet
