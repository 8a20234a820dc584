// Reading files of lines: every line of a file, with where it came from,
// parsed (parse.hpp).
#ifndef SPEEDGAUGE_FLEET_LINES_READING_HPP
#define SPEEDGAUGE_FLEET_LINES_READING_HPP

#include <cstddef>
#include <functional>
#include <istream>
#include <stdexcept>
#include <string>
#include <vector>

#include "fleet/lines/record.hpp"

namespace speedgauge::fleet {

// Where a line came from: a file (or "-" for standard input) and its line
// number from 1.
struct Source {
    std::string file;
    std::size_t line;
};

std::string describe(const Source &source);  // "FILE:LINE"

struct Entry {
    Source source;
    Reading reading;
};

// ReadError is a file that could not be read, with a message that names it.
struct ReadError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// readentries reads every line of in, or of the file open at fd; blank lines
// are skipped, a last line without a newline is read. A CR before the
// newline is dropped. Many lines are parsed by several threads, each taking
// a stretch of them; when a thread cannot start, this one parses its
// stretch. A file that cannot be read throws ReadError; memory that runs
// out, std::bad_alloc.
std::vector<Entry> readentries(std::istream &in, const std::string &file);
std::vector<Entry> readentries(int fd, const std::string &file);

// EntrySink takes entries one at a time, in the order of their lines.
using EntrySink = std::function<void(Entry &&)>;

// readentries hands each entry of the file open at fd to sink, in the
// order of the lines, and returns how many there were; the file is read a
// batch of lines at a time (at most 65536 lines or 64 MiB), so that what is
// held is a batch, however long the file.
std::size_t readentries(int fd, const std::string &file, const EntrySink &sink);

}  // namespace speedgauge::fleet

#endif
