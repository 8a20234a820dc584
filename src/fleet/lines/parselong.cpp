// parselong: the parsing of a line too long to keep, as it streams in.
#include "fleet/lines/parse.hpp"

#include <cstring>
#include <iterator>

#include "fleet/lines/parser.hpp"

namespace speedgauge::fleet {

namespace {

// LongLine reads a line that is too long to keep as it streams in: its
// first bytes, which were read already, then the rest from the stream. It
// ends the line early past MAX_LINE_BYTES, or at a string or number longer
// than MAX_TOKEN_BYTES, so that the parser never holds more than that.
class LongLine {
  public:
    LongLine(const std::string &start, const std::function<int()> &next)
        : start_(start), next_(next)
    {
        advance();
    }

    // The input iterator the parser reads through; two compare equal when
    // both are at the end of the line.
    class Iterator {
      public:
        using iterator_category = std::input_iterator_tag;
        using value_type = char;
        using difference_type = std::ptrdiff_t;
        using pointer = const char *;
        using reference = const char &;

        Iterator() = default;
        explicit Iterator(LongLine *line) : line_(line) {}
        const char &operator*() const { return line_->current_; }
        Iterator &operator++()
        {
            line_->advance();
            return *this;
        }
        bool operator==(const Iterator &other) const { return atend() == other.atend(); }
        bool operator!=(const Iterator &other) const { return !(*this == other); }

      private:
        bool atend() const { return line_ == nullptr || line_->ended_; }
        LongLine *line_ = nullptr;
    };

    Iterator begin() { return Iterator(this); }
    static Iterator end() { return Iterator(); }

    // ended tells whether the line's end was reached.
    bool ended() const { return newline_; }

    // cut gives the reason the line is no report when it was cut short.
    std::string cut() const
    {
        if (bytes_ > MAX_LINE_BYTES)
            return "the line is longer than " + std::to_string(MAX_LINE_BYTES >> 20) + " MiB";
        if (token_ > MAX_TOKEN_BYTES)
            return "a string or number is longer than " + std::to_string(MAX_TOKEN_BYTES >> 20) +
                   " MiB";
        return "";
    }

  private:
    void advance()
    {
        if (ended_)
            return;
        int ch = -1;
        if (bytes_ < start_.size())
            ch = static_cast<unsigned char>(start_[bytes_]);
        else
            ch = next_();
        if (ch < 0) {
            newline_ = ended_ = true;
            return;
        }
        bytes_++;
        count(static_cast<char>(ch));
        if (bytes_ > MAX_LINE_BYTES || token_ > MAX_TOKEN_BYTES) {
            ended_ = true;
            return;
        }
        current_ = static_cast<char>(ch);
    }

    // count keeps the length of the string or number being read: the bytes
    // since the last bracket, comma, colon or blank outside a string.
    void count(char ch)
    {
        if (instring_) {
            if (escaped_)
                escaped_ = false;
            else if (ch == '\\')
                escaped_ = true;
            else if (ch == '"')
                instring_ = false;
            token_++;
            return;
        }
        if (ch == '"') {
            instring_ = true;
            token_ = 1;
        } else if (std::strchr("{}[],: \t\r", ch) != nullptr) {
            token_ = 0;
        } else {
            token_++;
        }
    }

    const std::string &start_;
    const std::function<int()> &next_;
    std::size_t bytes_ = 0;
    std::size_t token_ = 0;
    bool instring_ = false, escaped_ = false;
    bool ended_ = false, newline_ = false;
    char current_ = 0;
};

}  // namespace

bool mayreport(std::string_view start)
{
    parser::KeyValues values;
    parser::Handler handler(values);
    try {
        parser::json::sax_parse(start.begin(), start.end(), &handler);
    } catch (const parser::json::exception &) {
        return false;
    }
    // A whole object that more follows is no report either.
    return handler.syntaxerror() && handler.errorat() >= start.size() && !handler.notobject() &&
           !handler.deep();
}

Reading parselong(const std::string &start, const std::function<int()> &next, bool &ended)
{
    LongLine line(start, next);
    Reading reading = parser::parse(line.begin(), LongLine::end());
    ended = line.ended();
    if (std::string cut = line.cut(); !cut.empty())
        reading = {std::nullopt, std::move(cut)};
    return reading;
}

}  // namespace speedgauge::fleet
