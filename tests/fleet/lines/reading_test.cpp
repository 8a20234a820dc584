// The line reader: which lines are reports, what is taken from them, and the
// reason given for a line that is none.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <sstream>
#include <streambuf>
#include <system_error>

#include "fleet/lines/parse.hpp"
#include "fleet/lines/rawform.hpp"
#include "fleet/lines/reading.hpp"
#include "format/reportjson.hpp"
#include "reportlines.hpp"

namespace speedgauge::fleet {
namespace {

using nlohmann::ordered_json;
using testing::Line;
using testing::reportjson;
namespace key = format::key;

// Starts from one fixed good report line, lets the edit change its JSON, and dumps it without
// indentation, so the result is a single line with no newline at its end. Since the rest of the
// line stays valid, a fault the reader gives can be traced to the edit. Callers that feed
// readentries add the newline themselves.
std::string edited(const std::function<void(ordered_json &)> &edit)
{
    // The fourth figure, 1000, is the distance from the shortest to the longest run: 40000 - 500 =
    // 39500 and 40000 + 500 = 40500, the figures ARealLineGivesItsFigures expects. "busy" stands
    // twice so that the same test can show a repeated code being kept once.
    ordered_json j =
        reportjson(Line{"n1", "Model X", 40000, 1000, true, {"busy", "waited", "busy"}});
    edit(j);
    return j.dump();
}

// Reads the unedited line, then two edited ones. The keys the first line gives no value for must
// come back as nullopt, not as 0, so that later code can tell unknown from measured.
TEST(FleetReading, ARealLineGivesItsFigures)
{
    const Reading r = parseline(edited([](ordered_json &) {}));
    // This has to be an ASSERT: the lines below dereference the optional record, which is
    // undefined when it is empty. The fault is printed because it says why the line was refused.
    ASSERT_TRUE(r.record) << r.fault;
    EXPECT_EQ(r.record->node, "n1");
    EXPECT_EQ(r.record->cpumodel, "Model X");
    EXPECT_EQ(r.record->opening, "13333111");
    EXPECT_EQ(r.record->medianms, 40000);
    EXPECT_EQ(r.record->minms, 39500);
    EXPECT_EQ(r.record->maxms, 40500);
    EXPECT_EQ(r.record->allowanceseconds, 1600);
    EXPECT_EQ(r.record->standardwork, true);
    EXPECT_EQ(r.record->warnings, (std::vector<std::string>{"busy", "waited"}));
    EXPECT_EQ(r.record->runs, 3u);
    EXPECT_EQ(r.record->medianci95, std::nullopt);
    EXPECT_EQ(r.record->copies, std::nullopt);

    // The runs are given out of order, so the reader has to find the edges itself. In order they
    // are 39000, 39900, 40000, 40000, 40100, 40500, 41000: the first two and the last two make the
    // four edges, while the count of 7 still covers the whole array.
    const Reading copies = parseline(edited([](ordered_json &j) {
        j[key::runs_ms] = {41000, 39000, 40000, 40500, 40100, 39900, 40000};
        j[key::median_ci95_ms] = {39000, 41000};
        j[key::copies] = 3;
    }));
    ASSERT_TRUE(copies.record) << copies.fault;
    EXPECT_EQ(copies.record->runs, 7u);
    // Of the runs, the two shortest and the two longest are kept.
    EXPECT_EQ(copies.record->runedges, (RunEdges{39000, 39900, 40500, 41000}));
    EXPECT_EQ(copies.record->medianci95, (std::pair<std::int64_t, std::int64_t>(39000, 41000)));
    EXPECT_EQ(copies.record->copies, 3);

    EXPECT_EQ(r.record->buildid, testing::capturedbuildid().get<std::string>());
    // A second id, unlike the one in the fixed line, shows that the value is taken from the line
    // being read.
    const Reading other =
        parseline(edited([](auto &j) { j[key::build][format::buildkey::build_id] = "0123abcd"; }));
    ASSERT_TRUE(other.record) << other.fault;
    EXPECT_EQ(other.record->buildid, "0123abcd");
}

// Each case pairs a line with a piece of the fault it must give. The edited lines change a single
// key, so the reader has to name that key and not fail on something else first.
TEST(FleetReading, LinesThatAreNoReport)
{
    struct Case {
        std::string line;
        const char *fault;
    };
    // Several cases sit just outside a limit. Versions 1 and 5 bracket the range 2 to 4, and a
    // min_ms of 40501 is one above the line's max_ms of 40500. A median of 18446744073709551615
    // fits an unsigned 64-bit integer but not the signed one a record holds, so it must be refused
    // as too large and not wrap to -1. The version 2.0 is refused because JSON's parser makes it a
    // floating-point number, whatever its value.
    const Case cases[] = {
        {"", "not JSON"},
        {"{\"format_version\":2", "not JSON"},
        {"[1,2]", "not a JSON object"},
        {"\"text\"", "not a JSON object"},
        {"{\"format_version\":2} trailing", "not JSON"},
        {edited([](auto &j) { j.erase(key::format_version); }),
         "key \"format_version\" is missing"},
        {edited([](auto &j) { j[key::format_version] = 1; }),
         "format_version 1 is not known (this program reads 2 to 4)"},
        {edited([](auto &j) { j[key::format_version] = 5; }), "format_version 5 is not known"},
        {edited([](auto &j) { j[key::measured_at] = "2027-01-04 08:40:12"; }),
         "\"measured_at\" is not a UTC time as 2027-01-04T08:40:12Z"},
        {edited([](auto &j) { j[key::measured_at] = 1799052012; }),
         "\"measured_at\" is not a string"},
        {edited([](auto &j) { j[key::format_version] = "2"; }),
         "\"format_version\" is not an integer"},
        {edited([](auto &j) { j[key::format_version] = 2.0; }),
         "\"format_version\" is not an integer"},
        {edited([](auto &j) { j.erase(key::standard_work); }), "key \"standard_work\" is missing"},
        {edited([](auto &j) { j[key::standard_work] = "yes"; }),
         "\"standard_work\" is not true, false or null"},
        {edited([](auto &j) { j.erase(key::median_ms); }), "key \"median_ms\" is missing"},
        {edited([](auto &j) { j[key::median_ms] = nullptr; }),
         "\"median_ms\" is not a whole number 0 or more"},
        {edited([](auto &j) { j[key::median_ms] = -5; }),
         "\"median_ms\" is not a whole number 0 or more"},
        {edited([](auto &j) { j[key::median_ms] = 40000.5; }),
         "\"median_ms\" is not a whole number 0 or more"},
        {edited([](auto &j) { j[key::median_ms] = 18446744073709551615ULL; }),
         "\"median_ms\" is too large"},
        {edited([](auto &j) { j[key::median_ms] = 0; }),
         "\"median_ms\" is 0: a run takes 1 ms or more"},
        {edited([](auto &j) { j[key::min_ms] = 40501; }), "\"min_ms\" is above \"max_ms\""},
        {edited([](auto &j) { j.erase(key::allowance_seconds); }),
         "key \"allowance_seconds\" is missing"},
        {edited([](auto &j) { j[key::allowance_seconds] = "1601"; }),
         "\"allowance_seconds\" is not a whole number 0 or more"},
        {edited([](auto &j) { j.erase(key::machine); }), "key \"machine\" is missing"},
        {edited([](auto &j) { j[key::machine] = nullptr; }), "\"machine\" is not an object"},
        {edited([](auto &j) { j[key::min_ms] = "fast"; }), "\"min_ms\" is not a whole number"},
        {edited([](auto &j) { j[key::machine][format::machinekey::cpu_model] = 7; }),
         "\"machine.cpu_model\" is not a string"},
        {edited([](auto &j) { j[key::scheduler] = "n1"; }), "\"scheduler\" is not an object"},
        {edited([](auto &j) { j[key::scheduler][format::schedulerkey::node] = 1; }),
         "\"scheduler.node\" is not a string"},
        {edited([](auto &j) { j[key::build] = "1.0.0"; }), "\"build\" is not an object"},
        {edited([](auto &j) { j[key::build][format::buildkey::build_id] = 0x87a8; }),
         "\"build.build_id\" is not a string"},
        {edited([](auto &j) { j[key::warnings] = "busy"; }), "\"warnings\" is not an array"},
        {edited([](auto &j) { j[key::warnings] = {"busy"}; }), "a warning is not an object"},
        {edited([](auto &j) { j[key::runs_ms] = 40000; }), "\"runs_ms\" is not an array"},
        {edited([](auto &j) {
             j[key::runs_ms] = {40000, -1};
         }),
         "\"runs_ms\" is not an array of whole numbers"},
        {edited([](auto &j) {
             // The inner braces make a nested array, [40000, [40000]], so the second element is no
             // number at all.
             j[key::runs_ms] = {40000, {40000}};
         }),
         "\"runs_ms\" is not an array of whole numbers"},
        {edited([](auto &j) {
             // The number of braces matters to nlohmann's initializer lists: the inner pair
             // becomes the object {"ms": 1} and the outer braces make an array around it. With one
             // pair fewer, runs_ms itself would be an object and the case would test something
             // else.
             j[key::runs_ms] = {{{"ms", 1}}};
         }),
         "\"runs_ms\" is not an array of whole numbers"},
        {edited([](auto &j) { j[key::median_ci95_ms] = {39000}; }),
         "\"median_ci95_ms\" is not two whole numbers"},
        {edited([](auto &j) {
             j[key::median_ci95_ms] = {39000, 40000, 41000};
         }),
         "\"median_ci95_ms\" is not two whole numbers"},
        {edited([](auto &j) {
             j[key::median_ci95_ms] = {39000, {40000}};
         }),
         "\"median_ci95_ms\" is not two whole numbers"},
        {edited([](auto &j) {
             // 4.5e4 equals 45000 but is held as a floating-point number. It gets a fault of its
             // own, "not a whole number", while a wrong count of ends or an end that is an array
             // gives "not two whole numbers".
             j[key::median_ci95_ms] = {39000, 4.5e4};
         }),
         "\"median_ci95_ms\" is not a whole number"},
        {edited([](auto &j) {
             j[key::median_ci95_ms] = {41000, 39000};
         }),
         "\"median_ci95_ms\" has its lower end above its upper"},
        {edited([](auto &j) { j[key::median_ci95_ms] = "39000-41000"; }),
         "\"median_ci95_ms\" is not two whole numbers"},
        {edited([](auto &j) { j[key::copies] = "3"; }), "\"copies\" is not a whole number"},
    };
    for (const auto &c : cases) {
        const Reading r = parseline(c.line);
        EXPECT_FALSE(r.record) << c.line;
        // A search, not an equality, so a case may give just the telling part: "format_version 5
        // is not known" matches although the reader goes on to say which versions it reads.
        EXPECT_NE(r.fault.find(c.fault), std::string::npos)
            << c.line << "\n gave: " << r.fault << "\n want: " << c.fault;
    }
}

// Keys that may be null or missing are unknown, never a fault.
TEST(FleetReading, UnknownIsNotAFault)
{
    // The edit takes a value away or sets an unusual one that is still allowed; the check then
    // looks at the record. The check takes a Record and not a Reading, so the loop must first make
    // sure there is one.
    struct Case {
        std::function<void(ordered_json &)> edit;
        std::function<void(const Record &)> check;
    };
    const Case cases[] = {
        {[](auto &j) { j[key::standard_work] = nullptr; },
         [](const Record &r) { EXPECT_EQ(r.standardwork, std::nullopt); }},
        {[](auto &j) { j[key::standard_work] = false; },
         [](const Record &r) { EXPECT_EQ(r.standardwork, false); }},
        {[](auto &j) {
             // One end is null and the other is missing, so both ways of being unknown are tried
             // at once. The median stays in the line, since without it the line would be no
             // report.
             j[key::min_ms] = nullptr;
             j.erase(key::max_ms);
         },
         [](const Record &r) { EXPECT_FALSE(r.minms || r.maxms); }},
        {[](auto &j) { j[key::machine][format::machinekey::cpu_model] = nullptr; },
         [](const Record &r) { EXPECT_EQ(r.cpumodel, std::nullopt); }},
        {[](auto &j) {
             // The node's name is looked for in scheduler.node, then in the machine's host name.
             // The two cases after this one take away just the first and get "shared-host"; here
             // both are gone and the name is empty, which is still no fault.
             j[key::machine] = ordered_json::object();
             j.erase(key::scheduler);
         },
         [](const Record &r) { EXPECT_EQ(r.node, ""); }},
        {[](auto &j) { j[key::scheduler] = nullptr; },
         [](const Record &r) { EXPECT_EQ(r.node, "shared-host"); }},
        {[](auto &j) { j[key::scheduler][format::schedulerkey::node] = nullptr; },
         [](const Record &r) { EXPECT_EQ(r.node, "shared-host"); }},
        {[](auto &j) {
             j.erase(key::warnings);
             j.erase(key::opening);
         },
         [](const Record &r) { EXPECT_TRUE(r.warnings.empty() && !r.opening); }},
        {[](auto &j) {
             // The braces make an array of one object that has a message but no code. Such a
             // warning is not dropped: "?" stands in for its code, so the record still shows that
             // there was one.
             j[key::warnings] = {{{format::warningkey::message, "no code"}}};
         },
         [](const Record &r) { EXPECT_EQ(r.warnings, std::vector<std::string>{"?"}); }},
        {[](auto &j) {
             // Equal ends are the limit of what is allowed; a min_ms above max_ms is a fault in
             // LinesThatAreNoReport.
             j[key::min_ms] = 40000;
             j[key::max_ms] = 40000;
         },
         [](const Record &r) { EXPECT_EQ(r.minms, r.maxms); }},
        // A program linked without a build id, and one older than the key.
        {[](auto &j) { j[key::build][format::buildkey::build_id] = nullptr; },
         [](const Record &r) { EXPECT_EQ(r.buildid, std::nullopt); }},
        {[](auto &j) { j[key::build].erase(format::buildkey::build_id); },
         [](const Record &r) { EXPECT_EQ(r.buildid, std::nullopt); }},
        {[](auto &j) { j.erase(key::build); },
         [](const Record &r) { EXPECT_EQ(r.buildid, std::nullopt); }},
        {[](auto &j) {
             j[key::runs_ms] = nullptr;
             j.erase(key::median_ci95_ms);
             j[key::copies] = nullptr;
         },
         [](const Record &r) {
             EXPECT_TRUE(r.runs == 0 && !r.medianci95 && !r.copies && !r.runedges);
         }},
        // A time past the signed range counts, but its edges are not kept.
        {[](auto &j) {
             // The first time is 2^64 - 1, which a signed 64-bit edge cannot hold. Both runs are
             // still counted, but the edges are left out as a whole, even though the other run, 1,
             // would fit.
             j[key::runs_ms] = {18446744073709551615ULL, 1};
         },
         [](const Record &r) { EXPECT_TRUE(r.runs == 2 && !r.runedges); }},
        {[](auto &j) {
             // With fewer than four runs the two shortest and the two longest overlap: 3 and 7 are
             // both pairs here. A user of the edges must not take them for four different runs.
             j[key::runs_ms] = {7, 3};
         },
         [](const Record &r) {
             EXPECT_EQ(r.runedges, (RunEdges{3, 7, 3, 7}));
         }},
    };
    for (const auto &c : cases) {
        const std::string line = edited(c.edit);
        const Reading r = parseline(line);
        ASSERT_TRUE(r.record) << line << "\n gave: " << r.fault;
        c.check(*r.record);
    }
}

TEST(FleetReading, LinesAreNumberedAsInTheFileAndBlankOnesSkipped)
{
    const std::string good = edited([](ordered_json &) {});
    // Five lines: a report ending in a carriage return, an empty line, one of spaces, a line that
    // is no JSON, and a report with no newline after it. The two blank lines give no entry but
    // still count, hence the numbers 1, 4 and 5, which match what an editor shows.
    std::istringstream in(good + "\r\n\n   \nnonsense\n" + good);
    const auto entries = readentries(in, "nodes.jsonl");
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(describe(entries[0].source), "nodes.jsonl:1");
    EXPECT_TRUE(entries[0].reading.record) << entries[0].reading.fault;
    EXPECT_EQ(describe(entries[1].source), "nodes.jsonl:4");
    EXPECT_FALSE(entries[1].reading.record);
    EXPECT_EQ(describe(entries[2].source), "nodes.jsonl:5");
    EXPECT_TRUE(entries[2].reading.record);
}

// Enough lines for several threads, each taking a stretch: every line is read
// once, in order, with its own number.
TEST(FleetReading, ManyLinesComeBackInOrder)
{
    constexpr std::size_t LINES = 30011;
    std::string text;
    for (std::size_t i = 1; i <= LINES; i++)
        text += i % 7 == 0   ? "\n"
                : i % 5 == 0 ? "junk\n"
                             : edited([&](ordered_json &j) { j[key::median_ms] = i; }) + "\n";
    std::istringstream in(text);
    const auto entries = readentries(in, "many");
    // Blank lines give no entry: 30011 / 7 = 4287 in whole numbers, which leaves 25724 entries.
    // Junk lines do count, as entries with a fault.
    ASSERT_EQ(entries.size(), LINES - LINES / 7);
    std::size_t expected = 0;
    for (const Entry &e : entries) {
        expected++;
        // Steps over the number of a blank line: after 6 comes 8. A single step is enough because
        // two multiples of 7 are never neighbours.
        if (expected % 7 == 0)
            expected++;
        ASSERT_EQ(e.source.line, expected);
        ASSERT_EQ(e.reading.record.has_value(), expected % 5 != 0) << expected;
        if (e.reading.record) {
            ASSERT_EQ(e.reading.record->medianms, static_cast<std::int64_t>(expected));
        }
    }
}

// A report nests 5 deep; a line may nest up to MAX_DEPTH, and no deeper.
TEST(FleetReading, NestingBeyondTheLimitIsNoReport)
{
    // The two cases are the last depth that is read and the first that is refused.
    struct Case {
        std::size_t depth;  // of the line, the report object counted
        bool report;
    };
    const Case cases[] = {{MAX_DEPTH, true}, {MAX_DEPTH + 1, false}};
    for (const auto &c : cases) {
        // The report object is itself one level, so depth - 1 brackets are opened inside it. With
        // the limit of 16, the first case has 15 brackets and the second 16, which makes 17
        // levels. The number in the middle adds none.
        const std::string deep =
            std::string(c.depth - 1, '[') + "1" + std::string(c.depth - 1, ']');
        const std::string good = edited([](ordered_json &) {});
        // Takes off the closing brace so that one more key can be added before it. The reader does
        // not know the key "deep", and the line at the limit shows that an unknown key is passed
        // over while its nesting still counts.
        std::string line = good.substr(0, good.size() - 1);
        line.append(",\"deep\":").append(deep).append("}");
        const Reading r = parseline(line);
        EXPECT_EQ(r.record.has_value(), c.report) << c.depth << ": " << r.fault;
        if (!c.report) {
            EXPECT_EQ(r.fault, "arrays and objects nested deeper than 16 levels");
        }
    }
}

// Made is a stream of a line made as it is read, never held: start, then
// filler up to size bytes, then end and a newline; after it, a good line.
// With fail set, reading fails with EIO where the made line would begin.
class Made : public std::streambuf {
  public:
    // size counts the bytes of start as well as the filler, but not those of end or the newline.
    // after must not be empty, because underflow hands it out as a chunk of its own and a chunk
    // needs at least one byte.
    Made(std::string start, char filler, std::size_t size, std::string end, std::string after,
         bool fail = false)
        : start_(std::move(start)), filler_(filler), size_(size), end_(std::move(end)),
          after_(std::move(after)), fail_(fail)
    {
    }

  protected:
    int_type underflow() override
    {
        if (gptr() != nullptr && gptr() < egptr())
            return traits_type::to_int_type(*gptr());
        chunk_.clear();
        if (!sentafter_) {
            chunk_ = after_;
            sentafter_ = true;
        } else if (fail_) {
            // The error code is what gives the reader its reason: EIO is the "Input/output error"
            // that AFailedReadNamesTheFile looks for. Since this branch comes before the made
            // line's parts, none of that line is handed out.
            throw std::ios_base::failure("made", std::error_code(EIO, std::generic_category()));
        } else if (at_ == 0 && !start_.empty()) {
            // The check for an empty start_ in the condition above matters: at_ would stay 0 and
            // the branch would be taken again and again with an empty chunk.
            chunk_ = start_;
            at_ = start_.size();
        } else if (at_ < size_) {
            // At most 64 KiB at a time, so a line of 128 MiB costs the test no such memory. The
            // last chunk is cut to what is left: after a start of 6 bytes, a size of 128 MiB ends
            // with one of 65530.
            chunk_.assign(std::min<std::size_t>(1 << 16, size_ - at_), filler_);
            at_ += chunk_.size();
        } else if (!sentend_) {
            chunk_ = end_ + "\n";
            sentend_ = true;
        } else {
            return traits_type::eof();
        }
        // The stream reads straight from chunk_, so the pointers must be set anew after it has
        // been refilled; the old ones may point to freed memory.
        setg(chunk_.data(), chunk_.data(), chunk_.data() + chunk_.size());
        return traits_type::to_int_type(chunk_[0]);
    }

  private:
    std::string start_;
    char filler_;
    std::size_t size_;
    std::string end_, after_;
    bool fail_;
    std::string chunk_;
    // Bytes of start_ and filler handed out so far; the filler stops when this reaches size_.
    std::size_t at_ = 0;
    bool sentafter_ = false, sentend_ = false;
};

// A line past the limits is no report with its place, and the line after
// it is read: none of it is held (the lines are made as they are read).
TEST(FleetReading, LinesPastTheLimitsAreNoReport)
{
    const std::string good = edited([](ordered_json &) {}) + "\n";
    struct Case {
        std::string start;
        char filler;
        std::size_t size;
        std::string end;
        const char *fault;
    };
    // The first line is padded with spaces, so no single token is long and just the line limit is
    // passed. In the second, start takes 6 bytes, which leaves a string of MAX_TOKEN_BYTES + 2.
    // The fourth has a string 14 bytes below the limit and is sound JSON, so the reader gets as
    // far as missing a key.
    const Case cases[] = {
        {"{\"a\":[", ' ', MAX_LINE_BYTES, "1]}", "the line is longer than 128 MiB"},
        {"{\"a\":\"", 'x', MAX_TOKEN_BYTES + 8, "\"}", "a string or number is longer than 1 MiB"},
        {"{\"a\":", '1', MAX_TOKEN_BYTES + 8, "}", "a string or number is longer than 1 MiB"},
        // Past what is kept but within the limits: read as it comes.
        {"{\"a\":\"", 'x', MAX_TOKEN_BYTES - 8, "\"}", "key \"format_version\" is missing"},
        {"{\"a\":\"", 'x', MAX_TOKEN_BYTES - 8, "\",\"b\":[}", "not JSON"},
    };
    for (const auto &c : cases) {
        Made made(c.start, c.filler, c.size, c.end, good);
        std::istream in(&made);
        const auto entries = readentries(in, "big");
        ASSERT_EQ(entries.size(), 2u) << c.fault;
        EXPECT_TRUE(entries[0].reading.record) << entries[0].reading.fault;
        EXPECT_EQ(entries[1].source.line, 2u);
        EXPECT_FALSE(entries[1].reading.record);
        // rfind with position 0 tests that the fault begins with the expected words, so more may
        // follow them.
        EXPECT_EQ(entries[1].reading.fault.rfind(c.fault, 0), 0u) << entries[1].reading.fault;
    }
    // The long line that is a report, read as it comes in.
    const std::string report = edited([](ordered_json &) {});
    // A sound report with a long run of spaces after its opening brace, which substr(1) leaves out
    // of the end because start already has it. One byte past MAX_KEPT_BYTES is enough to have it
    // read as it comes.
    Made made("{", ' ', MAX_KEPT_BYTES + 1, report.substr(1), good);
    std::istream in(&made);
    const auto entries = readentries(in, "big");
    ASSERT_EQ(entries.size(), 2u);
    ASSERT_TRUE(entries[1].reading.record) << entries[1].reading.fault;
    EXPECT_EQ(entries[1].reading.record->node, "n1");
}

TEST(FleetReading, AFailedReadNamesTheFile)
{
    const std::string good = edited([](ordered_json &) {}) + "\n";
    // The good line is read before the failure, yet readentries must throw and not return what it
    // has so far: a summary of part of a file would look like that of the whole.
    Made made("", ' ', 0, "", good, true);
    std::istream in(&made);
    try {
        readentries(in, "part.jsonl");
        ADD_FAILURE() << "no ReadError";
    } catch (const ReadError &e) {
        EXPECT_STREQ(e.what(), "cannot read part.jsonl: Input/output error");
    }
}

// reportprints runs the built speedgauge-report --json for a short opening,
// with the given variables set before it, and gives its line.
std::string reportprints(const std::string &environment)
{
    // The -u options clear the scheduler's variables first, so a test run inside a Slurm job does
    // not pass its own node on to the report; the case's variables are then set after them. The
    // program's path is put in single quotes for the shell that popen starts.
    const std::string command = "env -u SLURM_JOB_ID -u SLURMD_NODENAME -u SLURM_PROCID " +
                                environment +
                                " '" SPEEDGAUGE_REPORT_PROGRAM "' --json --opening 1212121";
    std::FILE *out = popen(command.c_str(), "r");
    if (out == nullptr)
        return "";
    std::string text;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, out)) > 0)
        text.append(buffer, n);
    // pclose waits for the program and gives its exit status, so a failed report is noticed here.
    // An EXPECT still lets the text be returned for the caller's checks.
    EXPECT_EQ(pclose(out), 0) << command;
    return text;
}

// The real report's line, read by the fleet's reader: it is a report, and
// each figure the reader takes is the one the report wrote.
TEST(FleetReading, TheReportsOwnLineReadsBack)
{
    struct Case {
        const char *environment;
        const char *node;  // nullptr: the host name
    };
    const Case cases[] = {
        {"SLURM_JOB_ID=5 SLURMD_NODENAME=n7 SLURM_PROCID=0", "n7"},
        {"", nullptr},
    };
    for (const auto &c : cases) {
        const std::string line = reportprints(c.environment);
        ASSERT_FALSE(line.empty()) << c.environment;
        ASSERT_EQ(line.back(), '\n');
        // parseline takes a line without its newline. The next parse, by nlohmann, is a second
        // reading of the same text to hold the record against.
        const Reading r = parseline(line.substr(0, line.size() - 1));
        ASSERT_TRUE(r.record) << line << "\n gave: " << r.fault;
        const auto j = nlohmann::json::parse(line);
        const auto &machine = j[key::machine];
        EXPECT_EQ(r.record->node, c.node != nullptr
                                      ? std::string(c.node)
                                      : machine[format::machinekey::hostname].get<std::string>());
        EXPECT_EQ(r.record->opening, "1212121");
        EXPECT_EQ(r.record->standardwork, std::nullopt);  // not the benchmark opening
        EXPECT_EQ(r.record->medianms, j[key::median_ms].get<std::int64_t>());
        EXPECT_EQ(r.record->minms, j[key::min_ms].get<std::int64_t>());
        EXPECT_EQ(r.record->maxms, j[key::max_ms].get<std::int64_t>());
        EXPECT_EQ(r.record->allowanceseconds, j[key::allowance_seconds].get<std::int64_t>());
        EXPECT_GE(r.record->allowanceseconds, 1);
        const auto &id = j[key::build][format::buildkey::build_id];
        // The report program must be linked with a build id for this test to pass; without one
        // there would be nothing to compare.
        ASSERT_TRUE(id.is_string()) << line;
        EXPECT_EQ(r.record->buildid, id.get<std::string>());
        // The model may be null on a machine that does not tell it, so the test takes either
        // outcome but asks that the record agree with the line.
        if (machine[format::machinekey::cpu_model].is_string()) {
            EXPECT_EQ(r.record->cpumodel,
                      machine[format::machinekey::cpu_model].get<std::string>());
        } else {
            EXPECT_EQ(r.record->cpumodel, std::nullopt);
        }
        std::vector<std::string> codes;
        for (const auto &w : j[key::warnings])
            codes.push_back(w[format::warningkey::code]);
        // The record keeps a repeated code once, so this equality also relies on the report
        // writing no code twice.
        EXPECT_EQ(r.record->warnings, codes);
    }
}

}  // namespace
}  // namespace speedgauge::fleet
