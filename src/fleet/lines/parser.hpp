// The parser of a report line, shared by the parser's two paths, a line kept
// whole (parseline.cpp) and a line too long to keep, read as it streams in
// (parselong.cpp), each in a translation unit of its own; and by the raw
// form's reader, which reads the start of a task's line. Only they include
// it.
#ifndef SPEEDGAUGE_FLEET_LINES_PARSER_HPP
#define SPEEDGAUGE_FLEET_LINES_PARSER_HPP

#include <algorithm>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/utctime.hpp"
#include "fleet/lines/record.hpp"
#include "format/reportjson.hpp"

namespace speedgauge::fleet::parser {

using nlohmann::json;
namespace key = format::key;
namespace machinekey = format::machinekey;
namespace buildkey = format::buildkey;
namespace schedulerkey = format::schedulerkey;
namespace warningkey = format::warningkey;

// A value as the line gave it, for the few keys the reader looks at. The
// line is read with a SAX handler that keeps only those: building the whole
// document for every line would take most of the time of a large summary.
struct Value {
    enum Type { missing, null, boolean, negative, whole, fraction, string, object, array };
    Type type = missing;
    bool truth = false;
    std::int64_t negativevalue = 0;
    std::uint64_t wholevalue = 0;
    std::string text;
};

inline Value typed(Value::Type type)
{
    Value v;
    v.type = type;
    return v;
}

// The keys a report line is read for; those of the objects are kept only
// from the last object of that name.
struct KeyValues {
    Value formatversion, standardwork, medianms, allowanceseconds, minms, maxms, opening,
        measuredat;
    Value runsms, ci95, copies;
    std::size_t runcount = 0;  // the whole numbers in runs_ms
    // the two shortest and the two longest of them, as RunEdges orders them
    std::uint64_t shortest = 0, second = 0, secondlast = 0, longest = 0;
    bool runsnotwhole = false;  // runs_ms holds something else
    std::vector<Value> bounds;  // of median_ci95_ms
    bool boundsnested = false;  // median_ci95_ms holds an array or object
    Value machine, cpumodel, hostname, machineid;
    Value scheduler, node;
    Value build, buildid;
    Value warnings;
    std::vector<Value> codes;  // of each warning, missing when a warning has none
    bool warningnotobject = false;
};

enum class Place { top, machine, scheduler, build, warnings, warning, runs, interval, other };

class Handler {
  public:
    explicit Handler(KeyValues &c) : c_(c) {}

    bool null() { return put(typed(Value::null)); }
    bool boolean(bool b)
    {
        Value v = typed(Value::boolean);
        v.truth = b;
        return put(v);
    }
    bool number_integer(json::number_integer_t n)
    {
        Value v = typed(Value::negative);
        v.negativevalue = n;
        return put(v);
    }
    bool number_unsigned(json::number_unsigned_t n)
    {
        Value v = typed(Value::whole);
        v.wholevalue = n;
        return put(v);
    }
    bool number_float(json::number_float_t, const json::string_t &)
    {
        return put(typed(Value::fraction));
    }
    bool string(json::string_t &s)
    {
        Value v = typed(Value::string);
        v.text = std::move(s);
        return put(v);
    }
    bool binary(json::binary_t &) { return put(typed(Value::fraction)); }

    bool start_object(std::size_t)
    {
        if (stack_.size() == MAX_DEPTH)
            return toodeep();
        nested();
        Value *slot = slotfor(current());
        if (slot != nullptr)
            *slot = typed(Value::object);
        Place place = Place::other;
        if (stack_.empty()) {
            place = Place::top;
        } else if (slot == &c_.machine) {
            place = Place::machine;
            c_.cpumodel = c_.hostname = c_.machineid = Value{};
        } else if (slot == &c_.scheduler) {
            place = Place::scheduler;
            c_.node = Value{};
        } else if (slot == &c_.build) {
            place = Place::build;
            c_.buildid = Value{};
        } else if (current() == Place::warnings) {
            place = Place::warning;
            c_.codes.emplace_back();
        }
        stack_.push_back({place, ""});
        return true;
    }
    bool key(json::string_t &k)
    {
        stack_.back().key = std::move(k);
        return true;
    }
    bool end_object()
    {
        stack_.pop_back();
        return true;
    }
    bool start_array(std::size_t)
    {
        if (stack_.empty())
            return toplevelnotobject();
        if (stack_.size() == MAX_DEPTH)
            return toodeep();
        Value *slot = slotfor(current());
        if (current() == Place::warnings)
            c_.warningnotobject = true;
        nested();
        if (slot != nullptr)
            *slot = typed(Value::array);
        Place place = Place::other;
        if (slot == &c_.warnings) {
            place = Place::warnings;
            c_.codes.clear();
        } else if (slot == &c_.runsms) {
            place = Place::runs;
            c_.runcount = 0;
            c_.runsnotwhole = false;
        } else if (slot == &c_.ci95) {
            place = Place::interval;
            c_.bounds.clear();
            c_.boundsnested = false;
        }
        stack_.push_back({place, ""});
        return true;
    }
    bool end_array()
    {
        stack_.pop_back();
        return true;
    }
    bool parse_error(std::size_t position, const std::string &, const nlohmann::detail::exception &)
    {
        syntax_ = true;
        errorat_ = position;
        return false;
    }

    bool syntaxerror() const { return syntax_; }
    // errorat is the place of the syntax error: past the last byte when the
    // line ended too soon.
    std::size_t errorat() const { return errorat_; }
    bool notobject() const { return notobject_; }
    bool deep() const { return deep_; }

  private:
    struct Frame {
        Place place;
        std::string key;
    };

    Place current() const { return stack_.empty() ? Place::other : stack_.back().place; }

    // nested notes an array or object where runs_ms or median_ci95_ms wants a number.
    void nested()
    {
        if (current() == Place::runs)
            c_.runsnotwhole = true;
        else if (current() == Place::interval)
            c_.boundsnested = true;
    }

    bool toplevelnotobject()
    {
        notobject_ = true;
        return false;
    }

    bool toodeep()
    {
        deep_ = true;
        return false;
    }

    // slotfor is where the value about to come belongs, or nullptr.
    Value *slotfor(Place place)
    {
        if (stack_.empty())
            return nullptr;
        const std::string &k = stack_.back().key;
        switch (place) {
        case Place::top:
            if (k == key::format_version)
                return &c_.formatversion;
            if (k == key::standard_work)
                return &c_.standardwork;
            if (k == key::median_ms)
                return &c_.medianms;
            if (k == key::allowance_seconds)
                return &c_.allowanceseconds;
            if (k == key::min_ms)
                return &c_.minms;
            if (k == key::max_ms)
                return &c_.maxms;
            if (k == key::opening)
                return &c_.opening;
            if (k == key::runs_ms)
                return &c_.runsms;
            if (k == key::median_ci95_ms)
                return &c_.ci95;
            if (k == key::copies)
                return &c_.copies;
            if (k == key::machine)
                return &c_.machine;
            if (k == key::scheduler)
                return &c_.scheduler;
            if (k == key::build)
                return &c_.build;
            if (k == key::warnings)
                return &c_.warnings;
            if (k == key::measured_at)
                return &c_.measuredat;
            return nullptr;
        case Place::machine:
            if (k == machinekey::cpu_model)
                return &c_.cpumodel;
            if (k == machinekey::hostname)
                return &c_.hostname;
            if (k == machinekey::machine_id)
                return &c_.machineid;
            return nullptr;
        case Place::scheduler:
            return k == schedulerkey::node ? &c_.node : nullptr;
        case Place::build:
            return k == buildkey::build_id ? &c_.buildid : nullptr;
        case Place::warning:
            return k == warningkey::code ? &c_.codes.back() : nullptr;
        case Place::warnings:
        case Place::runs:
        case Place::interval:
        case Place::other:
            return nullptr;
        }
        return nullptr;
    }

    bool put(const Value &v)
    {
        if (stack_.empty())
            return toplevelnotobject();
        if (current() == Place::warnings) {
            c_.warningnotobject = true;
            return true;
        }
        if (current() == Place::runs) {
            if (v.type == Value::whole)
                runtime(v.wholevalue);
            else
                c_.runsnotwhole = true;
            return true;
        }
        if (current() == Place::interval) {
            c_.bounds.push_back(v);
            return true;
        }
        if (Value *slot = slotfor(current()))
            *slot = v;
        return true;
    }

    // runtime counts a time of runs_ms and keeps it if it is among the two
    // shortest or the two longest so far.
    void runtime(std::uint64_t ms)
    {
        KeyValues &c = c_;
        if (c.runcount == 0) {
            c.shortest = c.second = c.secondlast = c.longest = ms;
        } else if (c.runcount == 1) {
            c.second = std::max(c.shortest, ms);
            c.secondlast = std::min(c.shortest, ms);
            c.shortest = c.secondlast;
            c.longest = c.second;
        } else {
            if (ms < c.shortest) {
                c.second = c.shortest;
                c.shortest = ms;
            } else if (ms < c.second) {
                c.second = ms;
            }
            if (ms > c.longest) {
                c.secondlast = c.longest;
                c.longest = ms;
            } else if (ms > c.secondlast) {
                c.secondlast = ms;
            }
        }
        c.runcount++;
    }

    KeyValues &c_;
    std::vector<Frame> stack_;
    bool syntax_ = false;
    std::size_t errorat_ = 0;
    bool notobject_ = false;
    bool deep_ = false;
};

// Fault carries the reason a line is no report out of the key readers.
struct Fault {
    std::string reason;
};

inline std::string quoted(const std::string &name)
{
    return "\"" + name + "\"";
}

// path names a key inside an object: "machine.cpu_model".
inline std::string path(const char *object, const char *inner)
{
    return std::string(object) + "." + inner;
}

inline std::int64_t whole(const Value &v, const char *name)
{
    if (v.type != Value::whole)
        throw Fault{quoted(name) + " is not a whole number 0 or more"};
    // An unsigned beyond the signed range is no time any machine measured.
    if (v.wholevalue > static_cast<std::uint64_t>(INT64_MAX))
        throw Fault{quoted(name) + " is too large"};
    return static_cast<std::int64_t>(v.wholevalue);
}

inline std::int64_t requiredwhole(const Value &v, const char *name)
{
    if (v.type == Value::missing)
        throw Fault{"key " + quoted(name) + " is missing"};
    return whole(v, name);
}

inline std::optional<std::int64_t> optionalwhole(const Value &v, const char *name)
{
    if (v.type == Value::missing || v.type == Value::null)
        return std::nullopt;
    return whole(v, name);
}

inline std::optional<std::string> optionalstring(const Value &v, const std::string &name)
{
    if (v.type == Value::missing || v.type == Value::null)
        return std::nullopt;
    if (v.type != Value::string)
        throw Fault{quoted(name) + " is not a string"};
    return v.text;
}

inline bool isnull(const Value &v)
{
    return v.type == Value::missing || v.type == Value::null;
}

// checkversion throws unless the line is of the format this program reads.
inline void checkversion(const Value &version)
{
    if (version.type == Value::missing)
        throw Fault{"key " + quoted(key::format_version) + " is missing"};
    if (version.type != Value::whole && version.type != Value::negative)
        throw Fault{quoted(key::format_version) + " is not an integer"};
    if (version.type == Value::negative || version.wholevalue < EARLIEST_READ_VERSION ||
        version.wholevalue > FORMAT_VERSION)
        throw Fault{std::string(key::format_version) + " " +
                    (version.type == Value::negative ? std::to_string(version.negativevalue)
                                                     : std::to_string(version.wholevalue)) +
                    " is not known (this program reads " + std::to_string(EARLIEST_READ_VERSION) +
                    " to " + std::to_string(FORMAT_VERSION) + ")"};
}

// required sets the figures that every report has.
inline void required(const KeyValues &c, Record &r)
{
    if (c.standardwork.type == Value::missing)
        throw Fault{"key " + quoted(key::standard_work) + " is missing"};
    if (c.standardwork.type == Value::boolean)
        r.standardwork = c.standardwork.truth;
    else if (c.standardwork.type != Value::null)
        throw Fault{quoted(key::standard_work) + " is not true, false or null"};
    r.medianms = requiredwhole(c.medianms, key::median_ms);
    r.allowanceseconds = requiredwhole(c.allowanceseconds, key::allowance_seconds);
    if (c.machine.type == Value::missing)
        throw Fault{"key " + quoted(key::machine) + " is missing"};
    if (c.machine.type != Value::object)
        throw Fault{quoted(key::machine) + " is not an object"};
    // The report counts a run as its milliseconds plus 1, so every time is 1
    // or more.
    if (r.medianms == 0)
        throw Fault{quoted(key::median_ms) + " is 0: a run takes 1 ms or more"};
}

// figures sets what the line says of its runs, where it says it, in the
// order of the keys' checks.
inline void figures(const KeyValues &c, Record &r)
{
    r.minms = optionalwhole(c.minms, key::min_ms);
    r.maxms = optionalwhole(c.maxms, key::max_ms);
    if (r.minms && r.maxms && *r.minms > *r.maxms)
        throw Fault{quoted(key::min_ms) + " is above " + quoted(key::max_ms)};
    r.opening = optionalstring(c.opening, key::opening);
    if (!isnull(c.runsms)) {
        if (c.runsms.type != Value::array || c.runsnotwhole)
            throw Fault{quoted(key::runs_ms) + " is not an array of whole numbers"};
        r.runs = c.runcount;
        // A time beyond the signed range is no time any machine measured; its
        // edges are not kept, as they could not be shown right.
        if (c.runcount >= 2 && c.longest <= static_cast<std::uint64_t>(INT64_MAX))
            r.runedges = RunEdges{
                static_cast<std::int64_t>(c.shortest), static_cast<std::int64_t>(c.second),
                static_cast<std::int64_t>(c.secondlast), static_cast<std::int64_t>(c.longest)};
    }
    if (!isnull(c.ci95)) {
        if (c.ci95.type != Value::array || c.boundsnested || c.bounds.size() != 2)
            throw Fault{quoted(key::median_ci95_ms) + " is not two whole numbers"};
        const std::int64_t lower = whole(c.bounds[0], key::median_ci95_ms);
        const std::int64_t upper = whole(c.bounds[1], key::median_ci95_ms);
        if (lower > upper)
            throw Fault{quoted(key::median_ci95_ms) + " has its lower end above its upper"};
        r.medianci95 = std::make_pair(lower, upper);
    }
    r.copies = optionalwhole(c.copies, key::copies);
}

// names sets what the line says of the node, its model and its build.
inline void names(const KeyValues &c, Record &r)
{
    r.cpumodel = optionalstring(c.cpumodel, path(key::machine, machinekey::cpu_model));
    const auto hostname = optionalstring(c.hostname, path(key::machine, machinekey::hostname));
    std::optional<std::string> node;
    if (!isnull(c.scheduler)) {
        if (c.scheduler.type != Value::object)
            throw Fault{quoted(key::scheduler) + " is not an object"};
        node = optionalstring(c.node, path(key::scheduler, schedulerkey::node));
    }
    r.node = node ? *node : hostname.value_or("");
    r.hostname = hostname;
    r.machineid = optionalstring(c.machineid, path(key::machine, machinekey::machine_id));
    if (!isnull(c.build)) {
        if (c.build.type != Value::object)
            throw Fault{quoted(key::build) + " is not an object"};
        r.buildid = optionalstring(c.buildid, path(key::build, buildkey::build_id));
    }
}

// measured sets when the line says it was measured.
inline void measured(const KeyValues &c, Record &r)
{
    const auto text = optionalstring(c.measuredat, key::measured_at);
    if (!text)
        return;
    r.measured = readisoutc(*text);
    if (!r.measured)
        throw Fault{quoted(key::measured_at) + " is not a UTC time as 2027-01-04T08:40:12Z"};
}

// warnings sets the codes of the warnings, each once.
inline void warnings(const KeyValues &c, Record &r)
{
    if (isnull(c.warnings))
        return;
    if (c.warnings.type != Value::array)
        throw Fault{quoted(key::warnings) + " is not an array"};
    if (c.warningnotobject)
        throw Fault{"a warning is not an object"};
    for (const Value &code : c.codes) {
        std::string text =
            optionalstring(code, path(key::warnings, warningkey::code)).value_or("?");
        if (std::find(r.warnings.begin(), r.warnings.end(), text) == r.warnings.end())
            r.warnings.push_back(std::move(text));
    }
}

inline Record torecord(const KeyValues &c)
{
    checkversion(c.formatversion);
    Record r{};
    required(c, r);
    figures(c, r);
    names(c, r);
    warnings(c, r);
    measured(c, r);
    return r;
}

// parse reads one line, given as the bytes from first to last.
template <typename Iterator> Reading parse(Iterator first, Iterator last)
{
    KeyValues values;
    Handler handler(values);
    try {
        json::sax_parse(first, last, &handler);
    } catch (const json::exception &e) {
        return {std::nullopt, std::string("not JSON: ") + e.what()};
    }
    if (handler.notobject())
        return {std::nullopt, "not a JSON object"};
    if (handler.deep())
        return {std::nullopt,
                "arrays and objects nested deeper than " + std::to_string(MAX_DEPTH) + " levels"};
    if (handler.syntaxerror())
        return {std::nullopt, "not JSON"};
    try {
        return {torecord(values), ""};
    } catch (const Fault &f) {
        return {std::nullopt, f.reason};
    }
}

}  // namespace speedgauge::fleet::parser

#endif
