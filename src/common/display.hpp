#pragma once

// How text from outside the program (host and node names, CPU models, option
// values, lines read) is shown. Such text is data: whatever bytes it holds, a
// terminal shows them as characters, a Markdown renderer as the plain text,
// an XML reader as well-formed character data; none of them acts on it.

#include <string>
#include <string_view>

namespace speedgauge::display {

// validutf8 is text with every byte that does not belong to a well-formed
// UTF-8 sequence (stray continuation bytes, truncated, overlong or surrogate
// sequences, code points above U+10FFFF) replaced by U+FFFD, one for each
// such byte. Well-formed text comes back unchanged.
std::string validutf8(std::string_view text);

// visible is text as it may reach a terminal: every control character shows
// as an escape. C0 controls and DEL become \xNN, C1 controls (U+0080 to
// U+009F) and the bidirectional controls (U+061C, U+200E, U+200F, U+202A to
// U+202E, U+2066 to U+2069) \uNNNN, and a byte that is not well-formed UTF-8
// \xNN. Everything else, other non-ASCII text too, stays as it is.
std::string visible(std::string_view text);

// markdowncell is visible text for a cell of a Markdown table or an item of
// a list: the characters Markdown reads as markup are escaped with a
// backslash (\ ` * _ [ ] < > | & ~ and :, a leading # + or - and the dot
// or parenthesis after leading digits before a space, the dot of www.), so
// that a renderer
// shows it as itself (no HTML, no link, no emphasis, no cell boundary), and
// the rest, "+20.0 %" too, stays readable as it is.
std::string markdowncell(std::string_view text);

// xmltext is visible text as XML character data: &, <, >, " and ' as
// entities, and so also safe inside an attribute value.
std::string xmltext(std::string_view text);

}  // namespace speedgauge::display
