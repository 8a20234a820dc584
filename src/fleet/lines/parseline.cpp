// parseline: the parsing of a kept line, the reader's hot path.
#include "fleet/lines/parse.hpp"
#include "fleet/lines/parser.hpp"
#include "fleet/lines/rawform.hpp"

namespace speedgauge::fleet {

// Flattened: left to itself, g++ keeps the parser's appends to its token out
// of line, which costs a quarter more instructions a line (callgrind, i386).
// Under AddressSanitizer, whose builds are for finding faults and not for
// speed, the flattened function takes g++ more than ten minutes to compile.
#if defined(__SANITIZE_ADDRESS__)
#define SPEEDGAUGE_HOT_PATH
#else
#define SPEEDGAUGE_HOT_PATH __attribute__((flatten))
#endif

SPEEDGAUGE_HOT_PATH Reading parseline(std::string_view line)
{
    if (israwline(line))
        return parserawline(line.substr(TASKLINE.size()));
    return parser::parse(line.begin(), line.end());
}

}  // namespace speedgauge::fleet
