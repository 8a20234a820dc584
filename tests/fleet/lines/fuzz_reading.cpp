// The fuzz target for the line reader: any bytes, read as report lines, then
// summarised and formatted in every form. It must never crash, leak or break
// an invariant of the summary.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "fleet/lines/parse.hpp"
#include "fleet/lines/rawform.hpp"
#include "fleet/lines/reading.hpp"
#include "fleet/output/summaryforms.hpp"
#include "fleet/summary/summary.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    using namespace speedgauge::fleet;
    const std::string text(reinterpret_cast<const char *>(data), size);
    parseline(text);
    std::istringstream in(text);
    const auto entries = readentries(in, "fuzz");
    const Summary s = summarize(entries);
    // Every line read is a row, a failure, a node not run, or a line replaced
    // by a later one.
    std::size_t replaced = 0;
    for (const Duplicate &d : s.duplicates)
        replaced += static_cast<std::size_t>(d.lines - 1);
    if (s.rows.size() + s.failed.size() + s.notcalibrated.size() + replaced != entries.size())
        std::abort();
    for (const Format f : {Format::text, Format::json, Format::csv, Format::markdown})
        if (format(s, f).empty())
            std::abort();
    return 0;
}
