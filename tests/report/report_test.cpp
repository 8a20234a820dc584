#include "report/report.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/calibration.hpp"
#include "board/position.hpp"

namespace speedgauge::report {
namespace {

constexpr const char *FULL_DRAW = "656173566152215676422337377473141445425321";
constexpr const char *FULL_LAST_FOUR = "242377576452737136724411632244356663551115";

TEST(Opening, Faults)
{
    struct Case {
        std::string opening;
        const char *fault;
    };
    const Case cases[] = {
        {"", ""},
        {"4", ""},
        {"13333111", ""},
        {"1212121", ""},  // a win by the last move ends the game, it is no fault
        {FULL_DRAW, ""},
        {FULL_LAST_FOUR, ""},
        {"1238", "character '8' at position 4 is not a column: the columns are the digits 1 to 7"},
        {"90", "character '9' at position 1 is not a column: the columns are the digits 1 to 7"},
        {"1111111x",
         "character 'x' at position 8 is not a column: the columns are the digits 1 to 7"},
        {"12\x01", "byte 0x01 at position 3 is not a column: the columns are the digits 1 to 7"},
        {"\xc3\xa9", "byte 0xc3 at position 1 is not a column: the columns are the digits 1 to 7"},
        {std::string("12\xff") + "3",
         "byte 0xff at position 3 is not a column: the columns are the digits 1 to 7"},
        {std::string(FULL_DRAW) + "4", "43 moves, more than the 42 cells of the board"},
        {"1111111", "move 7 goes into column 1, which is full"},
        {"7777777", "move 7 goes into column 7, which is full"},
        {"12121212", "move 8 comes after the game was over: move 7 made four in a row"},
        {"212121314", "move 9 comes after the game was over: move 8 made four in a row"},
        {"121212111", "move 8 comes after the game was over: move 7 made four in a row"},
        {"11223344", "move 8 comes after the game was over: move 7 made four in a row"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(openingfault(c.opening), c.fault) << '"' << c.opening << '"';
}

TEST(Opening, RunCounts)
{
    struct Case {
        const char *given;
        bool valid;
        const char *read;  // what CLI11 goes on to convert
    };
    const Case cases[] = {
        {"1", true, "1"},    {"100", true, "100"}, {"42", true, "42"},
        {"010", true, "10"}, {"0007", true, "7"},  {"0", false, ""},
        {"000", false, ""},  {"101", false, ""},   {"1000", false, ""},
        {"-1", false, ""},   {"+5", false, ""},    {" 5", false, ""},
        {"5 ", false, ""},   {"2.5", false, ""},   {"1e1", false, ""},
        {"0x10", false, ""}, {"", false, ""},      {"99999999999999999999", false, ""},
    };
    for (const auto &c : cases) {
        std::string value = c.given;
        const std::string fault = runsfault(value);
        if (c.valid) {
            EXPECT_EQ(fault, "") << '"' << c.given << '"';
            EXPECT_EQ(value, c.read) << '"' << c.given << '"';
        } else {
            EXPECT_EQ(fault, "'" + std::string(c.given) + "' is not a whole number from 1 to 100");
        }
    }
}

TEST(Opening, SettingUpTellsTheBenchmarkAndReplaysItsOwnOrder)
{
    // The benchmark position is replayed in the benchmark's own order, as
    // speedgauge replays it; any other opening move by move.
    struct Case {
        const char *opening;
        bool benchmark;
        const char *played;
    };
    const Case cases[] = {
        {"13333111", true, "13333111"},
        {"13311331", true, "13333111"},   // the same stones, another order
        {"75555777", false, "75555777"},  // the mirror image searches otherwise
        {"1333311", false, "1333311"},
        {"133331114", false, "133331114"},
        {"31333111", false, "31333111"},
        {"", false, ""},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(setopening(c.opening), c.benchmark) << c.opening;
        std::string played;
        for (int p = 0; p < nplies; p++)
            played += static_cast<char>('1' + moves[p]);
        EXPECT_EQ(played, c.played) << c.opening;
    }
}

TEST(Statistics, MinimumLowerMedianMaximumAndSpread)
{
    struct Case {
        std::vector<int> msecs;
        Summary expected;
    };
    const Case cases[] = {
        {{7}, {7, 7, 7, 0.0}},           {{10, 10}, {10, 10, 10, 0.0}},
        {{3, 1, 2}, {1, 2, 3, 100.0}},   {{4, 1, 3, 2}, {1, 2, 4, 150.0}},  // the lower of 2 and 3
        {{20, 10}, {10, 10, 20, 100.0}}, {{100, 90, 110, 105, 95}, {90, 100, 110, 20.0}},
    };
    for (const auto &c : cases) {
        const Summary s = summarize(c.msecs);
        EXPECT_EQ(s.min, c.expected.min);
        EXPECT_EQ(s.median, c.expected.median);
        EXPECT_EQ(s.max, c.expected.max);
        EXPECT_DOUBLE_EQ(s.spreadpercent, c.expected.spreadpercent);
    }
}

Report benchmarkreport(std::vector<std::uint64_t> stores)
{
    const int times[] = {20400, 20110, 20300, 20000};
    Report r{BENCHMARK_OPENING, true, {}};
    for (std::size_t i = 0; i < stores.size(); i++)
        r.runs.push_back({Value::draw, Settled::searched, times[i % 4], stores[i]});
    return r;
}

const Report STANDARD = benchmarkreport(std::vector<std::uint64_t>(4, STANDARD_STORES));
const Report SETTLED = {"1212121", false, {{Value::loss, Settled::lastmovefour, 1, 0}}};

TEST(Verdict, StatusAndMessage)
{
    struct Case {
        Report report;
        int status;
        const char *message;
    };
    const Case cases[] = {
        {STANDARD, 0, ""},
        {SETTLED, 0, ""},
        {benchmarkreport({STANDARD_STORES, STANDARD_STORES, STANDARD_STORES - 1}), 3,
         "the benchmark made 72936945 table stores, not the standard 72936946: this build "
         "measures something else"},
        {benchmarkreport({123}), 3,
         "the benchmark made 123 table stores, not the standard 72936946: this build measures "
         "something else"},
        {{"44",
          false,
          {{Value::draw, Settled::searched, 9, 4}, {Value::draw, Settled::searched, 9, 5}}},
         1,
         "run 2 made 5 table stores and run 1 made 4: the search does not repeat its work"},
    };
    for (const auto &c : cases) {
        const Verdict v = verdict(c.report);
        EXPECT_EQ(v.status, c.status) << c.report.opening;
        EXPECT_EQ(v.message, c.message) << c.report.opening;
    }
}

TEST(Format, TextOfSeveralRuns)
{
    EXPECT_EQ(formattext(STANDARD), "opening: 13333111\n"
                                    "stones: 8\n"
                                    "to move: first player\n"
                                    "value for the side to move: draw\n"
                                    "settled: by search\n"
                                    "table stores: 72936946\n"
                                    "standard work: yes, the standard 72936946 stores\n"
                                    "run 1: 20400 ms, 72936946 stores\n"
                                    "run 2: 20110 ms, 72936946 stores\n"
                                    "run 3: 20300 ms, 72936946 stores\n"
                                    "run 4: 20000 ms, 72936946 stores\n"
                                    "minimum: 20000 ms\n"
                                    "median: 20110 ms\n"
                                    "maximum: 20400 ms\n"
                                    "spread: 2.0 %\n"
                                    "You can run your solver for 805 seconds\n");
}

TEST(Format, TextOfOneRun)
{
    EXPECT_EQ(formattext(SETTLED), "opening: 1212121\n"
                                   "stones: 7\n"
                                   "to move: second player\n"
                                   "value for the side to move: loss\n"
                                   "settled: at once, the last move made four in a row\n"
                                   "table stores: 0\n"
                                   "run 1: 1 ms, 0 stores\n"
                                   "You can run your solver for 1 seconds\n");
}

TEST(Format, TextTellsOtherWork)
{
    const std::string text = formattext(benchmarkreport({99}));
    EXPECT_NE(text.find("\nstandard work: no, not the standard 72936946 stores: this build "
                        "measures something else\n"),
              std::string::npos)
        << text;
}

TEST(Format, JsonOfSeveralRuns)
{
    const std::string text = formatjson(STANDARD);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.find('\n'), text.size() - 1) << "one line";
    const auto expected = nlohmann::ordered_json::parse(R"({
        "opening": "13333111", "stones": 8, "value": "draw", "settled": "searched",
        "stores": 72936946, "standard_work": true, "runs_ms": [20400, 20110, 20300, 20000],
        "median_ms": 20110, "min_ms": 20000, "max_ms": 20400, "allowance_seconds": 805})");
    EXPECT_EQ(nlohmann::ordered_json::parse(text), expected);  // keys in this order too
}

TEST(Format, JsonStandardWork)
{
    struct Case {
        Report report;
        nlohmann::json standard;
    };
    const Case cases[] = {
        {STANDARD, true},
        {benchmarkreport({STANDARD_STORES, 5}), false},
        {SETTLED, nullptr},
    };
    for (const auto &c : cases)
        EXPECT_EQ(nlohmann::json::parse(formatjson(c.report))["standard_work"], c.standard)
            << c.report.opening;
}

TEST(Format, JsonOfASettledPosition)
{
    const auto j = nlohmann::json::parse(formatjson(SETTLED));
    EXPECT_EQ(j["value"], "loss");
    EXPECT_EQ(j["settled"], "last_move_four");
    EXPECT_EQ(j["stones"], 7);
    EXPECT_EQ(j["runs_ms"], nlohmann::json::array({1}));
    EXPECT_EQ(j["allowance_seconds"], 1);
}

}  // namespace
}  // namespace speedgauge::report
