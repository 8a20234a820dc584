/*
 * Expands a compact set of names, such as n[1-3],m, into the full list in written order,
 * duplicates kept. The set is first cut into items at its outer commas, which also proves the
 * brackets balanced, and later steps rely on that. Each item then grows from left to right, its
 * plain text appended and its brackets multiplied out. The first failure ends the work with no
 * list and its reason in fault.
 */
#include "common/nodeset.hpp"

#include "common/numbers.hpp"
#include "common/ranges.hpp"

namespace speedgauge {

namespace {

// items splits a set at the commas outside brackets; none, with fault,
// when a bracket is not closed or is nested.
std::optional<std::vector<std::string_view>> items(std::string_view set, std::string &fault)
{
    std::vector<std::string_view> found;
    bool inside = false;
    std::size_t start = 0;
    // The pass one beyond the end acts as a comma, so the last item is stored like the others. An
    // empty set therefore gives one empty item.
    for (std::size_t i = 0; i <= set.size(); i++) {
        const char c = i < set.size() ? set[i] : ',';
        if (c == '[' || c == ']') {
            if (inside == (c == '[')) {
                fault = c == '[' ? "a '[' inside brackets" : "a ']' with no '[' before it";
                return std::nullopt;
            }
            inside = c == '[';
        } else if (c == ',' && !inside) {
            found.push_back(set.substr(start, i - start));
            start = i + 1;
        }
    }
    if (inside) {
        fault = "a '[' that is not closed";
        return std::nullopt;
    }
    return found;
}

// numbers is one bracket's numbers as text, each of the width of its
// range's first when that one is zero-padded.
std::optional<std::vector<std::string>> numbers(std::string_view inside, std::string &fault)
{
    const auto ranges = readranges(inside, 999999999);
    if (!ranges) {
        fault =
            "[" + std::string(inside) + "] is not a list of numbers and ranges such as 01-16,20";
        return std::nullopt;
    }
    std::vector<std::string> texts;
    // at follows the text in step with the ranges, because the padding is lost once they are
    // numbers. This needs one range for each comma-separated piece, in written order.
    std::size_t at = 0;
    for (const Range &r : *ranges) {
        const std::size_t digits = leadingdigits(inside.substr(at));
        // For 08-11 the width is 2, giving 08, 09, 10, 11; for 8-11 it is 0 and nothing is padded.
        const std::size_t width = inside[at] == '0' ? digits : 0;
        at = std::min(inside.find(',', at), inside.size()) + 1;
        // A range holds last - first + 1 numbers, hence >=. Testing first keeps a huge range from
        // being built.
        if (static_cast<std::size_t>(r.last - r.first) >= MAX_NODESET) {
            fault = "[" + std::string(inside) + "] gives more than " + std::to_string(MAX_NODESET) +
                    " names";
            return std::nullopt;
        }
        for (int n = r.first; n <= r.last; n++) {
            std::string text = std::to_string(n);
            if (text.size() < width)
                text.insert(0, width - text.size(), '0');
            texts.push_back(std::move(text));
        }
    }
    return texts;
}

}  // namespace

std::optional<std::vector<std::string>> expandnodeset(std::string_view set, std::string &fault)
{
    const auto parts = items(set, fault);
    if (!parts)
        return std::nullopt;
    std::vector<std::string> names;
    for (const std::string_view item : *parts) {
        if (item.empty()) {
            fault = "an empty name";
            return std::nullopt;
        }
        // The names of an item, grown a text or a bracket at a time.
        std::vector<std::string> grown{""};
        for (std::size_t at = 0; at < item.size();) {
            if (item[at] != '[') {
                const std::size_t end = std::min(item.find('[', at), item.size());
                for (std::string &name : grown)
                    name.append(item.substr(at, end - at));
                at = end;
                continue;
            }
            // A closing bracket is certain to be found, since items has refused sets without one.
            const std::size_t close = item.find(']', at);
            const auto texts = numbers(item.substr(at + 1, close - at - 1), fault);
            if (!texts)
                return std::nullopt;
            // The product is tested before the names are built, counting those of earlier items.
            if (grown.size() * texts->size() + names.size() > MAX_NODESET) {
                fault = "it gives more than " + std::to_string(MAX_NODESET) + " names";
                return std::nullopt;
            }
            std::vector<std::string> next;
            next.reserve(grown.size() * texts->size());
            // The later bracket varies fastest: a[1-2]b[3-4] gives a1b3, a1b4, a2b3, a2b4.
            for (const std::string &name : grown)
                for (const std::string &text : *texts)
                    next.push_back(name + text);
            grown = std::move(next);
            at = close + 1;
        }
        names.insert(names.end(), grown.begin(), grown.end());
    }
    return names;
}

}  // namespace speedgauge
