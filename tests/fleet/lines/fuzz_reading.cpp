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
    // by a later one; a count line of the raw file stands for its count of
    // lines, and the failure that stands for the rest for its count.
    std::uint64_t lines = 0;
    for (const Entry &e : entries) {
        const auto &raw = e.reading.raw;
        lines += raw && raw->kind == RawLine::Kind::more ? raw->more : 1;
    }
    std::uint64_t counted = s.rows.size() + s.notcalibrated.size();
    for (const Duplicate &d : s.duplicates)
        counted += static_cast<std::uint64_t>(d.lines - 1);
    for (const Failed &f : s.failed) {
        const bool rest = f.reason == std::to_string(f.more) + " more lines that are no report";
        counted += rest ? f.more : 1;
    }
    if (counted != lines)
        std::abort();
    for (const Format f : {Format::text, Format::json, Format::csv, Format::markdown})
        if (format(s, f).empty())
            std::abort();
    return 0;
}
