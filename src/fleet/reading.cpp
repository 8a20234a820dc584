/*
 * Turns the text of report lines into records, or into the reason a line is none. readlines cuts
 * the stream into lines and hands each one that is not blank to readline, which parses the JSON
 * and has toRecord check and copy the keys. The key readers below throw Fault at the first key
 * that does not fit, and readline turns that into the reading's fault, so one bad line does not
 * stop the lines after it.
 */
#include "fleet/reading.hpp"

#include <nlohmann/json.hpp>

namespace speedgauge::fleet {

namespace {

using nlohmann::json;

// Fault carries the reason a line is no report out of the key readers.
struct Fault {
    std::string reason;
};

// The pointer goes into object itself, so it is good only while the parsed line lives. A key that
// holds null is found, which lets callers tell null from missing.
const json *find(const json &object, const char *key)
{
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// The parser stores integers of 0 or more as unsigned, so the signed test matters only for values
// stored as signed; asking unsigned first keeps a huge value from being converted and looking
// negative. 5.0 is a float to the library and is refused, as is -1.
bool iswhole(const json &value)
{
    return value.is_number_integer() && (value.is_number_unsigned() || value.get<std::int64_t>() >= 0);
}

// Callers check iswhole first. The fault has only the end of the sentence, to which they add the
// key: 9223372036854775808, one past INT64_MAX, gives "median_ms" is too large.
std::int64_t whole(const json &value)
{
    // An unsigned beyond the signed range is no time any machine measured.
    if (value.is_number_unsigned() && value.get<std::uint64_t>() > INT64_MAX)
        throw Fault{"too large"};
    return value.get<std::int64_t>();
}

std::int64_t requiredwhole(const json &object, const char *key)
{
    const json *value = find(object, key);
    if (value == nullptr)
        throw Fault{std::string("key \"") + key + "\" is missing"};
    if (!iswhole(*value))
        throw Fault{std::string("\"") + key + "\" is not a whole number 0 or more"};
    try {
        return whole(*value);
    } catch (const Fault &f) {
        throw Fault{std::string("\"") + key + "\" is " + f.reason};
    }
}

std::optional<std::int64_t> optionalwhole(const json &object, const char *key)
{
    const json *value = find(object, key);
    if (value == nullptr || value->is_null())
        return std::nullopt;
    if (!iswhole(*value))
        throw Fault{std::string("\"") + key + "\" is not a whole number 0 or more"};
    try {
        return whole(*value);
    } catch (const Fault &f) {
        throw Fault{std::string("\"") + key + "\" is " + f.reason};
    }
}

// key is what is looked up in object; path only names it in the fault, so that a nested key is
// reported as machine.hostname.
std::optional<std::string> optionalstring(const json &object, const char *key, const char *path)
{
    const json *value = find(object, key);
    if (value == nullptr || value->is_null())
        return std::nullopt;
    if (!value->is_string())
        throw Fault{std::string("\"") + path + "\" is not a string"};
    return value->get<std::string>();
}

// optionalobject is the object at key, or nullptr when it is missing or null.
const json *optionalobject(const json &object, const char *key)
{
    const json *value = find(object, key);
    if (value == nullptr || value->is_null())
        return nullptr;
    if (!value->is_object())
        throw Fault{std::string("\"") + key + "\" is not an object"};
    return value;
}

Record toRecord(const json &line)
{
    if (!line.is_object())
        throw Fault{"not a JSON object"};
    const json *version = find(line, "format_version");
    if (version == nullptr)
        throw Fault{"key \"format_version\" is missing"};
    // The type is checked before the value because the library compares numbers across types: 2.0
    // would equal 2.
    if (!version->is_number_integer())
        throw Fault{"\"format_version\" is not an integer"};
    if (*version != FORMAT_VERSION)
        throw Fault{"format_version " + version->dump() + " is not known (this program reads " +
                    std::to_string(FORMAT_VERSION) + ")"};

    Record r{};
    const json *standard = find(line, "standard_work");
    if (standard == nullptr)
        throw Fault{"key \"standard_work\" is missing"};
    if (standard->is_boolean())
        r.standardwork = standard->get<bool>();
    else if (!standard->is_null())
        throw Fault{"\"standard_work\" is not true, false or null"};
    r.medianms = requiredwhole(line, "median_ms");
    r.allowanceseconds = requiredwhole(line, "allowance_seconds");
    const json *machine = find(line, "machine");
    if (machine == nullptr)
        throw Fault{"key \"machine\" is missing"};
    if (!machine->is_object())
        throw Fault{"\"machine\" is not an object"};

    r.minms = optionalwhole(line, "min_ms");
    r.maxms = optionalwhole(line, "max_ms");
    r.opening = optionalstring(line, "opening", "opening");
    r.cpumodel = optionalstring(*machine, "cpu_model", "machine.cpu_model");
    const auto hostname = optionalstring(*machine, "hostname", "machine.hostname");
    std::optional<std::string> node;
    if (const json *scheduler = optionalobject(line, "scheduler"))
        node = optionalstring(*scheduler, "node", "scheduler.node");
    // A scheduler.node that is there wins even when it is the empty string; the hostname is used
    // only when the key is missing or null.
    r.node = node ? *node : hostname.value_or("");

    if (const json *warnings = find(line, "warnings"); warnings != nullptr && !warnings->is_null()) {
        if (!warnings->is_array())
            throw Fault{"\"warnings\" is not an array"};
        for (const json &w : *warnings) {
            if (!w.is_object())
                throw Fault{"a warning is not an object"};
            const auto code = optionalstring(w, "code", "warnings.code");
            // A warning without a code still counts, as "?"; only a code of the wrong type makes
            // the line no report.
            r.warnings.push_back(code.value_or("?"));
        }
    }
    return r;
}

}  // namespace

Reading readline(std::string_view line)
{
    // With the last argument false, bad JSON comes back as a discarded value instead of an
    // exception.
    const json parsed = json::parse(line.begin(), line.end(), nullptr, false);
    if (parsed.is_discarded())
        return {std::nullopt, "not JSON"};
    try {
        return {toRecord(parsed), ""};
    } catch (const Fault &f) {
        return {std::nullopt, f.reason};
    } catch (const nlohmann::json::exception &e) {
        return {std::nullopt, e.what()};
    }
}

std::string describe(const Source &source)
{
    return source.file + ":" + std::to_string(source.line);
}

std::vector<Entry> readlines(std::istream &in, const std::string &file)
{
    std::vector<Entry> entries;
    std::string line;
    std::size_t number = 0;
    while (std::getline(in, line)) {
        // Counted before blank lines are skipped, so that numbers match the file: a report, a
        // blank line and a report give entries 1 and 3.
        number++;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.find_first_not_of(" \t") == std::string::npos)
            continue;
        entries.push_back({{file, number}, readline(line)});
    }
    return entries;
}

}  // namespace speedgauge::fleet
