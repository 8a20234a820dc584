#include "common/display.hpp"

#include <cstdio>

namespace speedgauge::display {

namespace {

struct Decoded {
    char32_t codepoint;
    std::size_t length;  // 0: the byte at the start begins no well-formed sequence
};

// decode reads the UTF-8 sequence that starts at text[at], by the table of
// well-formed byte sequences: the second byte's range depends on the first,
// which rules out overlong forms, surrogates and code points past U+10FFFF.
Decoded decode(std::string_view text, std::size_t at)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
    const unsigned lead = byte(0);
    if (lead < 0x80)
        return {lead, 1};
    std::size_t length = 0;
    unsigned low = 0x80, high = 0xbf;
    if (lead >= 0xc2 && lead <= 0xdf)
        length = 2;
    else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        low = lead == 0xe0 ? 0xa0 : 0x80;
        high = lead == 0xed ? 0x9f : 0xbf;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        low = lead == 0xf0 ? 0x90 : 0x80;
        high = lead == 0xf4 ? 0x8f : 0xbf;
    } else
        return {0, 0};
    if (text.size() - at < length)
        return {0, 0};
    char32_t codepoint = lead & (0x7fu >> length);
    for (std::size_t i = 1; i < length; i++) {
        const unsigned next = byte(i);
        if (next < (i == 1 ? low : 0x80) || next > (i == 1 ? high : 0xbf))
            return {0, 0};
        codepoint = (codepoint << 6) | (next & 0x3f);
    }
    return {codepoint, length};
}

bool bidicontrol(char32_t c)
{
    return c == 0x061c || c == 0x200e || c == 0x200f || (c >= 0x202a && c <= 0x202e) ||
           (c >= 0x2066 && c <= 0x2069);
}

std::string escape(const char *format, unsigned value)
{
    char out[16];
    std::snprintf(out, sizeof out, format, value);
    return out;
}

}  // namespace

std::string validutf8(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const Decoded d = decode(text, at);
        if (d.length == 0) {
            out += "\xef\xbf\xbd";
            at++;
            continue;
        }
        out.append(text, at, d.length);
        at += d.length;
    }
    return out;
}

std::string visible(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const Decoded d = decode(text, at);
        if (d.length == 0) {
            out += escape("\\x%02x", static_cast<unsigned char>(text[at]));
            at++;
            continue;
        }
        const char32_t c = d.codepoint;
        if (c < 0x20 || c == 0x7f)
            out += escape("\\x%02x", static_cast<unsigned>(c));
        else if ((c >= 0x80 && c <= 0x9f) || bidicontrol(c))
            out += escape("\\u%04x", static_cast<unsigned>(c));
        else
            out.append(text, at, d.length);
        at += d.length;
    }
    return out;
}

std::string markdowncell(std::string_view text)
{
    const std::string shown = visible(text);
    // Inline markup: escapes, code, emphasis, links and images, HTML and
    // entities, cell boundaries, strikethrough, and the colon of an autolink.
    constexpr std::string_view INLINE = "\\`*_[]<>|&~:";
    std::string out;
    for (std::size_t i = 0; i < shown.size(); i++) {
        const char ch = shown[i];
        // A block marker at the start (a heading, a list item) and the dot
        // or parenthesis after leading digits (an ordered list), each before
        // a space or the end; the dot of a www. autolink.
        const bool spaced = i + 1 == shown.size() || shown[i + 1] == ' ';
        const bool leading =
            i == 0 && std::string_view("#+-").find(ch) != std::string_view::npos && spaced;
        const bool ordered = (ch == '.' || ch == ')') && i > 0 && spaced &&
                             shown.find_first_not_of("0123456789") == i;
        const bool www = ch == '.' && i >= 3 && shown.compare(i - 3, 3, "www") == 0;
        if (INLINE.find(ch) != std::string_view::npos || leading || ordered || www)
            out += '\\';
        out += ch;
    }
    return out;
}

std::string xmltext(std::string_view text)
{
    std::string out;
    for (const char ch : visible(text)) {
        switch (ch) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&apos;";
            break;
        default:
            out += ch;
        }
    }
    return out;
}

}  // namespace speedgauge::display
