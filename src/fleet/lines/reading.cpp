#include "fleet/lines/reading.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <functional>
#include <iterator>
#include <mutex>
#include <thread>

#include "fleet/lines/parse.hpp"
#include "fleet/lines/rawform.hpp"

namespace speedgauge::fleet {

namespace {

// Chunks gives the next bytes of a file into a buffer and returns how many,
// 0 at its end; it throws ReadError when the file cannot be read.
using Chunks = std::function<std::size_t(char *, std::size_t)>;

// LineStream hands out the lines of a file, read in chunks.
class LineStream {
  public:
    explicit LineStream(Chunks chunks) : chunks_(std::move(chunks)), buffer_(CHUNK_BYTES) {}

    // startline reads the next line into line, up to limit bytes; it returns
    // false at the end of the file. A line of more than limit bytes stops
    // there: its first limit + 1 bytes are in line, and the rest follows
    // from next.
    bool startline(std::string &line, std::size_t limit, bool &whole)
    {
        line.clear();
        if (!fill())
            return false;
        for (;;) {
            const char *start = buffer_.data() + at_;
            const std::size_t left = size_ - at_;
            const auto *newline = static_cast<const char *>(std::memchr(start, '\n', left));
            const std::size_t take =
                newline != nullptr ? static_cast<std::size_t>(newline - start) : left;
            if (line.size() + take > limit) {
                const std::size_t some = limit + 1 - line.size();
                line.append(start, some);
                at_ += some;
                whole = false;
                return true;
            }
            line.append(start, take);
            at_ += take;
            if (newline != nullptr) {
                at_++;
                whole = true;
                return true;
            }
            if (!fill()) {
                whole = true;
                return true;
            }
        }
    }

    // next is the next byte of the line begun, or -1 at its end, where the
    // newline has been taken.
    int next()
    {
        if (!fill())
            return -1;
        const char ch = buffer_[at_++];
        return ch == '\n' ? -1 : static_cast<unsigned char>(ch);
    }

    // skipline passes over the rest of the line begun, keeping none of it.
    void skipline()
    {
        while (fill()) {
            const char *start = buffer_.data() + at_;
            const auto *newline = static_cast<const char *>(std::memchr(start, '\n', size_ - at_));
            if (newline != nullptr) {
                at_ += static_cast<std::size_t>(newline - start) + 1;
                return;
            }
            at_ = size_;
        }
    }

  private:
    static constexpr std::size_t CHUNK_BYTES = 1 << 16;

    // fill makes sure a byte is waiting; false at the end of the file.
    bool fill()
    {
        if (at_ < size_)
            return true;
        at_ = size_ = 0;
        while (!ended_ && size_ == 0) {
            size_ = chunks_(buffer_.data(), buffer_.size());
            ended_ = size_ == 0;
        }
        return size_ > 0;
    }

    Chunks chunks_;
    std::vector<char> buffer_;
    std::size_t at_ = 0, size_ = 0;
    bool ended_ = false;
};

bool blank(std::string_view line)
{
    return line.find_first_not_of(" \t") == std::string_view::npos;
}

// A line kept to be parsed with others in a thread, or, when it was too
// long to keep, already parsed as it streamed in.
struct KeptLine {
    std::size_t number;
    std::string text;
    std::optional<Reading> read;
};

// A batch of lines is parsed before the next is read, so that a file of
// any length is held a batch at a time.
constexpr std::size_t BATCH_LINES = 1 << 16;
constexpr std::size_t BATCH_BYTES = std::size_t{64} << 20;

// keeplines reads the next batch of lines of a file that are not blank;
// number is the number of the line before them, and is moved on; ended is
// set at the end of the file.
std::vector<KeptLine> keeplines(LineStream &stream, std::size_t &number, bool &ended)
{
    std::vector<KeptLine> lines;
    std::string text;
    bool whole = true;
    std::size_t bytes = 0;
    while (lines.size() < BATCH_LINES && bytes < BATCH_BYTES) {
        if (!stream.startline(text, MAX_KEPT_BYTES, whole)) {
            ended = true;
            break;
        }
        number++;
        bytes += text.size();
        if (whole) {
            if (!text.empty() && text.back() == '\r')
                text.pop_back();
            if (!blank(text))
                lines.push_back({number, std::move(text), std::nullopt});
            continue;
        }
        // A run's raw form of a task's line is read from its start alone.
        if (israwline(text)) {
            Reading reading = parseline(text);
            stream.skipline();
            lines.push_back({number, "", std::move(reading)});
            continue;
        }
        bool reached = false;
        Reading reading = parselong(
            text, [&] { return stream.next(); }, reached);
        if (!reached)
            stream.skipline();
        lines.push_back({number, "", std::move(reading)});
    }
    return lines;
}

// parsekept parses the kept lines, in threads that each take a stretch.
std::vector<Entry> parsekept(std::vector<KeptLine> &lines, const std::string &file)
{
    std::vector<Entry> entries(lines.size());
    std::mutex failing;
    std::exception_ptr failure;
    auto parsestretch = [&](std::size_t begin, std::size_t end) {
        try {
            for (std::size_t i = begin; i < end; i++) {
                KeptLine &l = lines[i];
                entries[i] = {{file, l.number}, l.read ? std::move(*l.read) : parseline(l.text)};
                std::string().swap(l.text);
            }
        } catch (const std::exception &) {
            const std::lock_guard<std::mutex> lock(failing);
            failure = std::current_exception();
        }
    };
    // A thread is worth its start for a few thousand lines.
    constexpr std::size_t LINES_PER_THREAD = 4096;
    constexpr std::size_t MAX_THREADS = 8;
    const std::size_t threads =
        std::min({MAX_THREADS, std::max<std::size_t>(1, std::thread::hardware_concurrency()),
                  lines.size() / LINES_PER_THREAD + 1});
    const std::size_t stretch = (lines.size() + threads - 1) / threads;
    auto stretchof = [&](std::size_t t) {
        parsestretch(std::min(lines.size(), t * stretch),
                     std::min(lines.size(), (t + 1) * stretch));
    };
    // A thread that cannot start (no memory for its stack, a limit on
    // threads) leaves its stretch to this one.
    std::vector<std::thread> workers;
    try {
        workers.reserve(threads - 1);
        for (std::size_t t = 1; t < threads; t++)
            workers.emplace_back(stretchof, t);
    } catch (const std::exception &) {
    }
    stretchof(0);
    for (std::size_t t = workers.size() + 1; t < threads; t++)
        stretchof(t);
    for (std::thread &w : workers)
        w.join();
    if (failure)
        std::rethrow_exception(failure);
    return entries;
}

std::size_t readchunks(const Chunks &chunks, const std::string &file, const EntrySink &sink)
{
    LineStream stream(chunks);
    std::size_t number = 0;
    std::size_t count = 0;
    for (bool ended = false; !ended;) {
        std::vector<KeptLine> lines = keeplines(stream, number, ended);
        std::vector<Entry> entries = parsekept(lines, file);
        count += entries.size();
        for (Entry &e : entries)
            sink(std::move(e));
    }
    return count;
}

std::vector<Entry> collect(const std::function<std::size_t(const EntrySink &)> &read)
{
    std::vector<Entry> entries;
    read([&entries](Entry &&e) { entries.push_back(std::move(e)); });
    return entries;
}

}  // namespace

std::string describe(const Source &source)
{
    return source.file + ":" + std::to_string(source.line);
}

std::vector<Entry> readentries(std::istream &in, const std::string &file)
{
    std::streambuf *buffer = in.rdbuf();
    return collect([&](const EntrySink &sink) {
        return readchunks(
            [&](char *data, std::size_t size) -> std::size_t {
                try {
                    const std::streamsize n =
                        buffer->sgetn(data, static_cast<std::streamsize>(size));
                    return n > 0 ? static_cast<std::size_t>(n) : 0;
                } catch (const std::ios_base::failure &e) {
                    throw ReadError("cannot read " + (file == "-" ? "standard input" : file) +
                                    ": " + e.code().message());
                }
            },
            file, sink);
    });
}

std::vector<Entry> readentries(int fd, const std::string &file)
{
    return collect([&](const EntrySink &sink) { return readentries(fd, file, sink); });
}

std::size_t readentries(int fd, const std::string &file, const EntrySink &sink)
{
    const std::string name = file == "-" ? "standard input" : file;
    return readchunks(
        [&](char *data, std::size_t size) -> std::size_t {
            for (;;) {
                const ssize_t n = read(fd, data, size);
                if (n >= 0)
                    return static_cast<std::size_t>(n);
                if (errno != EINTR)
                    throw ReadError("cannot read " + name + ": " + std::strerror(errno));
            }
        },
        file, sink);
}

}  // namespace speedgauge::fleet
