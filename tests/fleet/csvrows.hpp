// Reading the forms' text back in the fleet's tests: CSV, and lines.
#ifndef SPEEDGAUGE_TESTS_FLEET_CSVROWS_HPP
#define SPEEDGAUGE_TESTS_FLEET_CSVROWS_HPP

#include <sstream>
#include <string>
#include <vector>

namespace speedgauge::testing {

// csvrows splits CSV by RFC 4180: quoted fields may hold commas and quotes.
inline std::vector<std::vector<std::string>> csvrows(const std::string &text)
{
    std::vector<std::vector<std::string>> rows{{}};
    std::string field;
    bool quoted = false;
    for (std::size_t i = 0; i < text.size(); i++) {
        const char ch = text[i];
        if (quoted) {
            if (ch == '"' && i + 1 < text.size() && text[i + 1] == '"')
                field += '"', i++;
            else if (ch == '"')
                quoted = false;
            else
                field += ch;
        } else if (ch == '"') {
            quoted = true;
        } else if (ch == ',') {
            rows.back().push_back(field), field.clear();
        } else if (ch == '\n') {
            rows.back().push_back(field), field.clear();
            rows.emplace_back();
        } else {
            field += ch;
        }
    }
    rows.pop_back();
    return rows;
}

// linesof splits text into its lines, without their newlines.
inline std::vector<std::string> linesof(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

}  // namespace speedgauge::testing

#endif
