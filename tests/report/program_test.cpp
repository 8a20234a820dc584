// The built program end to end: usage errors, the values and settled states
// it reports, its JSON read back, repeated runs, progress and write errors.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "runreport.hpp"

namespace speedgauge {
namespace {

using testing::runreport;
using testing::Setup;

// Late openings that solve in a few milliseconds, with the value for the side
// to move worked out by a plain minimax over every continuation.
constexpr const char *LATE_LOSS = "5164271377117164763537126663222432";
constexpr const char *LATE_WIN = "2221326333257267716716646751531715";
constexpr const char *LATE_DRAW = "2376274352412321143175613421447753";
constexpr const char *LATE_DRAW_30 = "117636223453273741776455261164";
// Full boards: one without four in a row, one whose last stone makes four.
constexpr const char *FULL_DRAW = "656173566152215676422337377473141445425321";
constexpr const char *FULL_LAST_FOUR = "242377576452737136724411632244356663551115";

nlohmann::json runjson(const std::vector<std::string> &args)
{
    const auto r = runreport(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    return nlohmann::json::parse(r.out);
}

TEST(ReportProgram, BadInputIsAUsageError)
{
    struct Case {
        std::vector<std::string> args;
        const char *message;
    };
    const std::string fortythree = std::string(FULL_DRAW) + "1";
    const Case cases[] = {
        {{"--frobnicate"}, "The following argument was not expected: --frobnicate"},
        {{"stray"}, "The following argument was not expected: stray"},
        {{"--runs"}, "--runs: 1 required N missing"},
        {{"--opening"}, "--opening: 1 required MOVES missing"},
        {{"--runs", "3", "4"}, "The following argument was not expected: 4"},
        {{"--runs", "2", "--runs", "3"}, "--runs: At Most 1 required but received 2"},
        {{"--json=yes"}, "--json takes no value"},
        {{"--runs", "0"}, "--runs: '0' is not a whole number from 1 to 100"},
        {{"--runs", "101"}, "--runs: '101' is not a whole number from 1 to 100"},
        {{"--runs", "-1"}, "--runs: '-1' is not a whole number from 1 to 100"},
        {{"--runs", "2.5"}, "--runs: '2.5' is not a whole number from 1 to 100"},
        {{"--runs", "0x10"}, "--runs: '0x10' is not a whole number from 1 to 100"},
        {{"--runs", "three"}, "--runs: 'three' is not a whole number from 1 to 100"},
        {{"--opening", "1238"},
         "--opening: character '8' at position 4 is not a column: the columns are the digits 1 to "
         "7"},
        {{"--opening", "12 3"}, "--opening: character ' ' at position 3 is not a column"},
        {{"--opening", "0"}, "--opening: character '0' at position 1 is not a column"},
        {{"--opening", "1111111"}, "--opening: move 7 goes into column 1, which is full"},
        {{"--opening", "1234567" + std::string(6, '4')},
         "--opening: move 13 goes into column 4, which is full"},
        {{"--opening", fortythree}, "--opening: 43 moves, more than the 42 cells of the board"},
        {{"--opening", "12121212"},
         "--opening: move 8 comes after the game was over: move 7 made four in a row"},
    };
    for (const auto &c : cases) {
        std::string shown;
        for (const auto &a : c.args)
            shown += " [" + a + "]";
        const auto r = runreport(c.args);
        EXPECT_EQ(r.status, 2) << shown;
        EXPECT_EQ(r.out, "") << shown;
        EXPECT_NE(r.err.find(std::string("speedgauge-report: ") + c.message), std::string::npos)
            << shown << "\n"
            << r.err;
    }
}

TEST(ReportProgram, HelpShowsTheUsage)
{
    for (const char *flag : {"--help", "-h"}) {
        const auto r = runreport({flag});
        EXPECT_EQ(r.status, 0) << flag;
        EXPECT_EQ(r.err, "") << flag;
        for (const char *part :
             {"Usage: speedgauge-report", "--runs N", "--opening MOVES", "--json"})
            EXPECT_NE(r.out.find(part), std::string::npos) << flag << " lacks " << part;
    }
}

TEST(ReportProgram, ValuesAndHowTheyWereSettled)
{
    struct Case {
        const char *opening;
        const char *value;
        const char *settled;
    };
    const Case cases[] = {
        {"1212121", "loss", "last_move_four"},  // four stacked in column 1
        {"121212", "win", "next_stone_wins"},   // the fourth stone of column 1
        {FULL_DRAW, "draw", "board_full"},     {FULL_LAST_FOUR, "loss", "last_move_four"},
        {LATE_LOSS, "loss", "searched"},       {LATE_WIN, "win", "searched"},
        {LATE_DRAW, "draw", "searched"},       {LATE_DRAW_30, "draw", "searched"},
    };
    for (const auto &c : cases) {
        const auto j = runjson({"--opening", c.opening, "--json"});
        EXPECT_EQ(j["opening"], c.opening);
        EXPECT_EQ(j["stones"], std::strlen(c.opening)) << c.opening;
        EXPECT_EQ(j["value"], c.value) << c.opening;
        EXPECT_EQ(j["settled"], c.settled) << c.opening;
        EXPECT_EQ(j["standard_work"], nullptr) << c.opening;
        if (j["settled"] != "searched") {
            EXPECT_EQ(j["stores"], 0) << c.opening;
            EXPECT_EQ(j["runs_ms"], nlohmann::json::array({1})) << c.opening;
        }
    }
}

TEST(ReportProgram, JsonHasTheDocumentedKeys)
{
    const auto j = runjson({"--json", "--runs", "4", "--opening", LATE_DRAW_30});
    ASSERT_TRUE(j.is_object());
    std::set<std::string> keys;
    for (const auto &item : j.items())
        keys.insert(item.key());
    const std::set<std::string> documented{
        "opening", "stones",    "value",  "settled", "stores",           "standard_work",
        "runs_ms", "median_ms", "min_ms", "max_ms",  "allowance_seconds"};
    EXPECT_EQ(keys, documented);

    EXPECT_TRUE(j["opening"].is_string());
    EXPECT_EQ(j["stones"], 30);
    EXPECT_TRUE(j["stores"].is_number_unsigned());
    EXPECT_GT(j["stores"].get<std::uint64_t>(), 0U);
    ASSERT_TRUE(j["runs_ms"].is_array());
    ASSERT_EQ(j["runs_ms"].size(), 4U);
    std::vector<int> runs;
    for (const auto &ms : j["runs_ms"]) {
        ASSERT_TRUE(ms.is_number_integer());
        EXPECT_GE(ms.get<int>(), 1);
        runs.push_back(ms.get<int>());
    }
    std::sort(runs.begin(), runs.end());
    EXPECT_EQ(j["min_ms"], runs.front());
    EXPECT_EQ(j["median_ms"], runs[1]);  // the lower middle of four
    EXPECT_EQ(j["max_ms"], runs.back());
    ASSERT_TRUE(j["allowance_seconds"].is_number_integer());
    EXPECT_GE(j["allowance_seconds"].get<int>(), 1);
}

TEST(ReportProgram, SeveralRunsDoTheSameWork)
{
    const auto r = runreport({"--runs", "3", "--opening", LATE_DRAW_30});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");  // no progress when standard error is no terminal

    std::istringstream lines(r.out);
    std::string line;
    std::vector<int> runs;
    std::set<std::string> stores;
    int min = -1;
    int median = -1;
    int max = -1;
    std::string last;
    while (std::getline(lines, line)) {
        int number = 0;
        int ms = 0;
        char count[32];
        if (std::sscanf(line.c_str(), "run %d: %d ms, %31s stores", &number, &ms, count) == 3) {
            EXPECT_EQ(number, static_cast<int>(runs.size()) + 1);
            runs.push_back(ms);
            stores.insert(count);
        }
        std::sscanf(line.c_str(), "minimum: %d ms", &min);
        std::sscanf(line.c_str(), "median: %d ms", &median);
        std::sscanf(line.c_str(), "maximum: %d ms", &max);
        last = line;
    }
    EXPECT_EQ(runs.size(), 3U);
    EXPECT_EQ(stores.size(), 1U) << r.out;
    EXPECT_NE(r.out.find("table stores: " + *stores.begin() + "\n"), std::string::npos) << r.out;
    EXPECT_LE(min, median);
    EXPECT_LE(median, max);
    EXPECT_EQ(min, *std::min_element(runs.begin(), runs.end()));
    EXPECT_EQ(max, *std::max_element(runs.begin(), runs.end()));
    EXPECT_NE(r.out.find("\nspread: "), std::string::npos);
    EXPECT_EQ(last.rfind("You can run your solver for ", 0), 0U) << last;
}

TEST(ReportProgram, ProgressGoesToATerminalOnly)
{
    const auto shown = runreport({"--runs", "3", "--opening", LATE_DRAW}, Setup::stderrterminal);
    EXPECT_EQ(shown.status, 0);
    for (const char *step : {"run 1 of 3", "run 2 of 3", "run 3 of 3"})
        EXPECT_NE(shown.err.find(step), std::string::npos) << shown.err;
    EXPECT_EQ(shown.out.find(" of 3"), std::string::npos) << shown.out;

    const auto single = runreport({"--opening", LATE_DRAW}, Setup::stderrterminal);
    EXPECT_EQ(single.status, 0);
    EXPECT_EQ(single.err, "");
}

TEST(ReportProgram, WriteErrorFails)
{
    const std::string message =
        std::string("speedgauge-report: cannot write the result: ") + std::strerror(ENOSPC) + "\n";
    const std::vector<std::string> cases[] = {
        {"--opening", LATE_WIN},
        {"--opening", LATE_WIN, "--runs", "2"},
        {"--opening", LATE_WIN, "--json"},
        {"--help"},
    };
    for (const auto &args : cases) {
        const auto r = runreport(args, Setup::stdoutfull);
        EXPECT_EQ(r.status, 1) << args.back();
        EXPECT_EQ(r.err, message) << args.back();
    }
}

TEST(ReportProgram, TableAllocationFailureFails)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer reserves more address space than the limit leaves";
#endif
    const auto r = runreport({"--opening", LATE_WIN}, Setup::memorylimited);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "speedgauge-report: cannot allocate 66448552 bytes for the transposition table\n");
}

}  // namespace
}  // namespace speedgauge
