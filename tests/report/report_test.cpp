// The report's own logic: the opening and option checks, setting up the
// board, the verdict on the work, and the text and JSON forms of a report
// built from known figures.
#include "report/report.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <numeric>
#include <string>
#include <vector>

#include "app/calibration.hpp"
#include "board/position.hpp"
#include "report/cpulist.hpp"
#include "report/json.hpp"
#include "report/opening.hpp"
#include "report/options.hpp"
#include "report/text.hpp"

namespace speedgauge::report {
namespace {

// Both strings are 42 digits long, the number of cells of the board, and are expected to pass
// without a fault, so each of them fills the seven columns with six stones. They hold openingfault
// to accepting a full board and rejecting it only when a 43rd move follows.
constexpr const char *FULL_DRAW = "656173566152215676422337377473141445425321";
constexpr const char *FULL_LAST_FOUR = "242377576452737136724411632244356663551115";

TEST(Opening, Faults)
{
    struct Case {
        std::string opening;
        const char *fault;
    };
    // The cases also fix which fault wins when an opening has several. In 1111111x the seventh
    // move already overfills column 1, yet the x at position 8 is reported, so characters are
    // checked before moves. FULL_DRAW with a 4 added reports its 43 moves, not the full column 4.
    // Positions and moves count from 1. The string with 0xff is put together from two literals
    // because a hex escape takes in the hex digits after it, and \xff3 would be one escape.
    const Case cases[] = {
        {"", ""},
        {"4", ""},
        {"13333111", ""},
        {"1212121", ""},  // a win by the last move ends the game, it is no fault
        {FULL_DRAW, ""},
        {FULL_LAST_FOUR, ""},
        {"1238", "character '8' at position 4 is not a column: the columns are the digits 1 to 7"},
        {"90", "character '9' at position 1 is not a column: the columns are the digits 1 to 7"},
        {"0", "character '0' at position 1 is not a column: the columns are the digits 1 to 7"},
        {"12 3", "character ' ' at position 3 is not a column: the columns are the digits 1 to 7"},
        {"1111111x",
         "character 'x' at position 8 is not a column: the columns are the digits 1 to 7"},
        {"12\x01", "byte 0x01 at position 3 is not a column: the columns are the digits 1 to 7"},
        {"\xc3\xa9", "byte 0xc3 at position 1 is not a column: the columns are the digits 1 to 7"},
        {std::string("12\xff") + "3",
         "byte 0xff at position 3 is not a column: the columns are the digits 1 to 7"},
        {std::string(FULL_DRAW) + "4", "43 moves, more than the 42 cells of the board"},
        {"1111111", "move 7 goes into column 1, which is full"},
        {"7777777", "move 7 goes into column 7, which is full"},
        {"1234567444444", "move 13 goes into column 4, which is full"},
        {"12121212", "move 8 comes after the game was over: move 7 made four in a row"},
        {"212121314", "move 9 comes after the game was over: move 8 made four in a row"},
        {"121212111", "move 8 comes after the game was over: move 7 made four in a row"},
        {"11223344", "move 8 comes after the game was over: move 7 made four in a row"},
    };
    // The fault comes back as text, and the empty string stands for an opening that can be played.
    // On failure the opening is printed in quotes, so that the empty one and the one with a space
    // can be seen.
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
    // Leading zeros are accepted but dropped from the value: 010 becomes 10, which a conversion
    // that takes a leading zero for octal would otherwise read as 8. Signs, spaces, fractions,
    // exponents and hexadecimal are refused, and so is a number of twenty digits, which would not
    // fit in 64 bits.
    const Case cases[] = {
        {"1", true, "1"},    {"100", true, "100"}, {"42", true, "42"},
        {"010", true, "10"}, {"0007", true, "7"},  {"0", false, ""},
        {"000", false, ""},  {"101", false, ""},   {"1000", false, ""},
        {"-1", false, ""},   {"+5", false, ""},    {" 5", false, ""},
        {"5 ", false, ""},   {"2.5", false, ""},   {"1e1", false, ""},
        {"0x10", false, ""}, {"", false, ""},      {"99999999999999999999", false, ""},
    };
    for (const auto &c : cases) {
        // runsfault rewrites its argument, so it gets a copy and c.given stays as typed for the
        // comparisons below.
        std::string value = c.given;
        const std::string fault = runsfault(value);
        if (c.valid) {
            EXPECT_EQ(fault, "") << '"' << c.given << '"';
            EXPECT_EQ(value, c.read) << '"' << c.given << '"';
        } else {
            // The message quotes the text as it was typed, zeros included: 000 is reported as
            // '000', not as '0'.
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
    // In 13333111 and 13311331 column 1 holds first, second, first, second player from the bottom
    // up and column 3 the reverse, so both reach one position. 31333111 uses the same columns as
    // often, but puts two stones of the first player at the bottom of column 3, which is another
    // position. One stone fewer or one more is no benchmark either.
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
        // setopening returns whether the position is the benchmark and leaves the moves in the
        // shared nplies and moves, which the loop below reads. Each call has to replace what the
        // case before it left; the empty opening comes last and must bring nplies back to 0.
        EXPECT_EQ(setopening(c.opening), c.benchmark) << c.opening;
        std::string played;
        // moves holds columns counted from 0, so adding '1' gives back the digit of the opening:
        // column 0 is written as 1 and column 6 as 7.
        for (int p = 0; p < nplies; p++)
            played += static_cast<char>('1' + moves[p]);
        EXPECT_EQ(played, c.played) << c.opening;
    }
}

TEST(Options, CpuLists)
{
    struct Case {
        std::string given;
        std::vector<int> allowed;
        std::vector<int> cpus;
        const char *fault;
    };
    // The gap between 3 and 8 makes the messages show the allowed CPUs in their short form, 0-3,8.
    // It also lets 3-5 fail in the middle of a range, at 4, after 3 was accepted.
    const std::vector<int> allowed{0, 1, 2, 3, 8};
    std::vector<int> every(MAX_CPU + 1);
    std::iota(every.begin(), every.end(), 0);
    // 18000 times every CPU but 0: checked as it is expanded, the list ends at
    // its first repeat.
    std::string repeated = "1-1023";
    for (int i = 1; i < 18000; i++)
        repeated += ",1-1023";
    // The result keeps the order in which the CPUs were given, so 8,0-2 yields 8, 0, 1, 2 and is
    // not sorted. After a fault the result is empty, even where earlier CPUs of the list had
    // passed, as in 1,2,1. The long list meets its first repeat at the start of its second range
    // when CPU 1 is allowed twice over, but stops at 4 in its first range when only 0-3,8 may be
    // used.
    const Case cases[] = {
        {"2", allowed, {2}, ""},
        {"8,0-2", allowed, {8, 0, 1, 2}, ""},
        {"9", allowed, {}, "CPU 9 is not one this process may use; it may use 0-3,8"},
        {"3-5", allowed, {}, "CPU 4 is not one this process may use; it may use 0-3,8"},
        {"1,2,1", allowed, {}, "CPU 1 is named twice"},
        {"0-1,1", allowed, {}, "CPU 1 is named twice"},
        {"x", allowed, {}, "'x' is not a CPU list such as 3 or 0-3,8 (CPUs 0 to 8191)"},
        {"", allowed, {}, "'' is not a CPU list such as 3 or 0-3,8 (CPUs 0 to 8191)"},
        {"2", {}, {}, "CPU 2 is not one this process may use; it may use none that it can tell"},
        {repeated, every, {}, "CPU 1 is named twice"},
        {repeated, allowed, {}, "CPU 4 is not one this process may use; it may use 0-3,8"},
    };
    for (const auto &c : cases) {
        std::vector<int> cpus;
        // Only the first 20 characters are printed on failure, since the repeated list is about
        // 126000 characters long.
        EXPECT_EQ(cpusfault(c.given, c.allowed, cpus), c.fault) << c.given.substr(0, 20);
        EXPECT_EQ(cpus, c.cpus) << c.given.substr(0, 20);
    }
}

// The figures of a run that took msecs (the user time plus 1).
Run searched(std::int64_t msecs, std::uint64_t stores)
{
    // The figures are, in order, user, system and wall time, table stores, involuntary switches,
    // major faults and steal. Wall time exceeds user plus system time by a constant 8 ms (for
    // 20000: 20010 against 19999 + 3), too little to raise a warning in these tests, so a warning
    // comes from what a test changes afterwards.
    return {Value::draw, Settled::searched, {msecs - 1, 3, msecs + 10, stores, 2, 0, 0}, msecs};
}

// The memory is 64 times 2 to the 30th bytes, which the text form prints as 64.0 GiB. The 16
// logical CPUs are also the number by which the steal of an unpinned run is divided.
const Machine XEON{"node7",
                   "Linux 6.1.0",
                   "Intel(R) Xeon(R) Gold 6230 CPU @ 2.10GHz",
                   16,
                   8,
                   68719476736,
                   true,
                   "performance",
                   false,
                   "0123456789abcdef0123456789abcdef"};
const Build BUILD{"1.0.0", "gcc 12.2.0", 32, true, "87a8dc0d901348c2d3c40e7bdb202c99d05ab7ad"};

// Takes the report by value, so a test can conclude a changed copy and go on using the one it
// started from. It has to be called again after a figure is changed, because the summary,
// allowance and warnings are stored in the report and do not follow the runs by themselves.
Report concluded(Report r)
{
    conclude(r);
    return r;
}

Report benchmarkreport(std::vector<std::uint64_t> stores)
{
    // The times are out of order on purpose of the summary: sorted they are 20000, 20110, 20150,
    // 20200, 20300, 20400. A report with fewer than six store counts takes the first of them, and
    // a longer one would start again from the front.
    const std::int64_t times[] = {20400, 20110, 20300, 20000, 20200, 20150};
    Report r{};
    r.opening = BENCHMARK_OPENING;
    r.benchmark = true;
    for (std::size_t i = 0; i < stores.size(); i++)
        r.runs.push_back(searched(times[i % 6], stores[i]));
    r.machine = XEON;
    r.build = BUILD;
    // These are the 1-minute load, the number of other runnable processes and the CPU the run was
    // pinned to. That last one makes this a pinned report, so its steal counts in full.
    r.conditions = {0.25, 0, 2};
    return concluded(r);
}

Report settledreport()
{
    Report r{};
    r.opening = "1212121";
    // The run took 0 ms of user time and is counted as 1 ms. Its steal is unknown, not zero, and
    // the machine and conditions are left unset, so this report drives the unknown and null
    // branches of both output forms.
    r.runs = {{Value::loss, Settled::lastmovefour, {0, 0, 0, 0, 0, 0, std::nullopt}, 1}};
    r.build = BUILD;
    r.build.build_id = std::nullopt;  // linked without one
    return concluded(r);
}

// Built when the program starts, from XEON and BUILD. Objects of one file are initialised in the
// order of their definitions, so this one must stay below those two and below the helpers it
// calls.
const Report STANDARD = benchmarkreport(std::vector<std::uint64_t>(6, STANDARD_STORES));

// copiesreport is two runs of two copies on CPUs 3 and 5 of an opening of
// 488842 stores, msecs[run][copy], each run that of its slowest copy as the
// program sets it, not yet concluded.
Report copiesreport(const std::vector<std::vector<std::int64_t>> &msecs, bool benchmark = false)
{
    // The inner lists may hold two times at most, because the copy number indexes r.cpus, which
    // has two entries. With benchmark set, both the opening and the store count switch to the
    // standard ones; changing one alone would make the verdict fail.
    Report r{};
    r.opening = benchmark ? BENCHMARK_OPENING : "44444455";
    r.benchmark = benchmark;
    r.cpus = {3, 5};
    for (const auto &run : msecs) {
        std::vector<CopyRun> copies;
        for (std::size_t c = 0; c < run.size(); c++)
            copies.push_back(
                {r.cpus[c], searched(run[c], benchmark ? STANDARD_STORES : 488842), 0});
        r.copies.push_back(copies);
        // r.runs gets a copy of the slowest copy's run. A test that later changes a figure in
        // r.copies therefore does not change r.runs, and several tests below rely on that
        // difference.
        r.runs.push_back(copies[slowestcopy(copies)].run);
    }
    r.machine = XEON;
    r.build = BUILD;
    r.conditions = {0.25, 0, std::nullopt};
    return r;
}

TEST(Report, ConcludeDerivesEveryFigure)
{
    EXPECT_EQ(STANDARD.summary.min, 20000);
    // With six runs the median is the lower of the two middle times, 20150, and not their mean of
    // 20175, so it is a time that was measured.
    EXPECT_EQ(STANDARD.summary.median, 20150);
    EXPECT_EQ(STANDARD.summary.max, 20400);
    // Six runs are the fewest for which the smallest and largest time bound the median with 95%
    // confidence: both ends miss with probability 2 × (1/2)^6, about 3%, while five runs would
    // leave about 6%.
    EXPECT_EQ(STANDARD.interval, std::make_pair(std::int64_t{20000}, std::int64_t{20400}));
    // The allowance is the median divided by 25 and rounded up: 20150 / 25 is exactly 806.
    EXPECT_EQ(STANDARD.allowance, 806);
    EXPECT_TRUE(STANDARD.warnings.empty());

    Report slow = STANDARD;
    // The run used 19999 + 3 ms of processor time, so about 10 seconds of its 30000 ms of wall
    // time were spent waiting. Index 3 is run 4 in the message.
    slow.runs[3].figures.wall_ms = 30000;  // waited
    slow.conditions.runnable_others = 1;   // busy
    slow = concluded(slow);
    ASSERT_EQ(slow.warnings.size(), 2U);
    EXPECT_EQ(slow.warnings[0].code, "busy");
    EXPECT_EQ(slow.warnings[1].code, "waited");
    // An rfind from position 0 matches only at the start, so this checks the beginning of the
    // message and leaves the rest of its wording open.
    EXPECT_EQ(slow.warnings[1].message.rfind("run 4 waited", 0), 0U) << slow.warnings[1].message;

    // speedgauge's allowance for what fits its int, the same rule beyond.
    EXPECT_EQ(allowancefor(1), 1);
    EXPECT_EQ(allowancefor(25), 1);
    EXPECT_EQ(allowancefor(26), 2);
    // Rounding up by adding 24 first would overflow a 32-bit int here. In wider arithmetic
    // 2147483671 / 25 gives 85899346, and the step to 85899347 comes just above 2147483650, a
    // multiple of 25.
    EXPECT_EQ(allowancefor(2147483647), 85899346);
    EXPECT_EQ(allowancefor(2147483650), 85899346);
    EXPECT_EQ(allowancefor(2147483651), 85899347);
    const std::int64_t longest = (MAX_MS + 24) / 25;
    EXPECT_EQ(allowancefor(MAX_MS), static_cast<double>(longest));
}

TEST(Report, EachCopyReadsTheStealOfItsOwnCpu)
{
    // A pinned run, and each copy, reads the steal of its own CPU; an
    // unpinned run the sum over the 16 CPUs, of which it counts its share.
    Report pinned = STANDARD;
    pinned.runs[0].figures.steal_ms = 1000;
    Report unpinned = pinned;
    unpinned.conditions.cpu = std::nullopt;
    Report copies = copiesreport({{1000, 1000}});
    // Both copies took 1000 ms, so the slowest is the first of them and r.runs holds copy 1. The
    // steal is put on copy 2, and can only be found by looking through the copies themselves.
    copies.copies[0][1].run.figures.steal_ms = 100;
    const auto messages = [](const Report &r) {
        std::vector<std::string> found;
        for (const Warning &w : concluded(r).warnings)
            found.push_back(w.message);
        return found;
    };
    using M = std::vector<std::string>;
    // Comparing the whole list also shows that no other warning was raised. The pinned run lost
    // 1000 of 20410 ms, about 5%. The copies' report has no pinned CPU in its conditions, yet the
    // 100 of 1010 ms count in full; divided by 16 they would be about 6 ms and raise nothing.
    EXPECT_EQ(messages(pinned),
              M{"run 1 lost 1000 ms of its 20410 ms of wall time to the hypervisor (steal)"});
    EXPECT_EQ(messages(unpinned), M{});  // 63 ms of 20410
    EXPECT_EQ(messages(copies), M{"run 1, copy 2 on CPU 5 lost 100 ms of its 1010 ms of wall "
                                  "time to the hypervisor (steal)"});
}

TEST(Verdict, StatusAndMessage)
{
    struct Case {
        Report report;
        int status;
        const char *message;
    };
    Report differing = settledreport();
    differing.opening = "44";
    differing.runs = {searched(9, 4), searched(9, 5)};
    Report copystores = copiesreport({{120, 131}, {140, 125}});
    // This is the faster copy of run 2 (125 ms against 140), so both entries of r.runs still show
    // 488842 stores. The verdict has to compare the copies to notice the difference.
    copystores.copies[1][1].run.figures.stores = 488841;
    Report benchmarkcopies = copiesreport({{20000, 20100}}, true);
    benchmarkcopies.copies[0][0].run.figures.stores = STANDARD_STORES + 1;  // not the slowest
    // For the benchmark the standard count is checked before the runs are compared: three runs of
    // which the last is one store short give status 3, not 1. Status 1 is for other openings whose
    // runs disagree, and its message measures the odd run against run 1, or against its first
    // copy.
    const Case cases[] = {
        {STANDARD, 0, ""},
        {concluded(copiesreport({{120, 131}, {140, 125}})), 0, ""},
        {concluded(copiesreport({{20000, 20100}}, true)), 0, ""},
        {concluded(copystores), 1,
         "run 2, copy 2 on CPU 5 made 488841 table stores and run 1, copy 1 on CPU 3 made 488842: "
         "the search does not repeat its work"},
        {concluded(benchmarkcopies), 3,
         "the benchmark made 72936947 table stores, not the standard 72936946: this build "
         "measures something else"},
        {settledreport(), 0, ""},
        {benchmarkreport({STANDARD_STORES, STANDARD_STORES, STANDARD_STORES - 1}), 3,
         "the benchmark made 72936945 table stores, not the standard 72936946: this build "
         "measures something else"},
        {benchmarkreport({123}), 3,
         "the benchmark made 123 table stores, not the standard 72936946: this build measures "
         "something else"},
        {differing, 1,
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
    Report warned = STANDARD;
    warned.runs[1].figures.major_faults = 4;
    // The last member says whether the task belongs to a fleet; false makes the line name Slurm.
    warned.scheduler = Scheduler{4711, "n07", 3, false};
    // The whole text is compared, so the order of the lines counts as well. The spread is maximum
    // less minimum over the median: 400 / 20150, printed as 2.0 %. With 8 stones on the board the
    // first player is to move.
    EXPECT_EQ(formattext(concluded(warned)),
              "machine: host node7, kernel Linux 6.1.0, model Intel(R) Xeon(R) Gold 6230 CPU @ "
              "2.10GHz, 16 logical CPUs, 8 allowed, memory 64.0 GiB, hypervisor yes, governor "
              "performance, boost off\n"
              "build: speedgauge-report 1.0.0, gcc 12.2.0, 32-bit, static, build id "
              "87a8dc0d901348c2d3c40e7bdb202c99d05ab7ad\n"
              "scheduler: Slurm job 4711, node n07, task 3\n"
              "conditions: 1-minute load 0.25, 0 other runnable processes, pinned to CPU 2\n"
              "opening: 13333111\n"
              "stones: 8\n"
              "to move: first player\n"
              "value for the side to move: draw\n"
              "settled: by search\n"
              "table stores: 72936946\n"
              "standard work: yes, the standard 72936946 stores\n"
              "run 1: 20400 ms, 72936946 stores, wall 20410 ms, 2 switches\n"
              "run 2: 20110 ms, 72936946 stores, wall 20120 ms, 2 switches\n"
              "run 3: 20300 ms, 72936946 stores, wall 20310 ms, 2 switches\n"
              "run 4: 20000 ms, 72936946 stores, wall 20010 ms, 2 switches\n"
              "run 5: 20200 ms, 72936946 stores, wall 20210 ms, 2 switches\n"
              "run 6: 20150 ms, 72936946 stores, wall 20160 ms, 2 switches\n"
              "minimum: 20000 ms\n"
              "median: 20150 ms\n"
              "median 95% interval: 20000 to 20400 ms\n"
              "maximum: 20400 ms\n"
              "spread: 2.0 %\n"
              "warning: run 2 had 4 major page faults: it waited for memory to be read back from "
              "disk\n"
              "You can run your solver for 806 seconds\n");
}

TEST(Format, TextOfCopies)
{
    Report r = copiesreport({{120, 131}, {140, 125}});
    r.copies[1][1].run.figures.major_faults = 1;
    // The summary is taken over all four copy times, not over the two slowest: sorted they are
    // 120, 125, 131, 140, so the median is 125, the spread 20 / 125 or 16.0 %, and the allowance 5
    // seconds. Two runs get no interval line. A single major fault is worded in the singular.
    EXPECT_EQ(formattext(concluded(r)),
              "machine: host node7, kernel Linux 6.1.0, model Intel(R) Xeon(R) Gold 6230 CPU @ "
              "2.10GHz, 16 logical CPUs, 8 allowed, memory 64.0 GiB, hypervisor yes, governor "
              "performance, boost off\n"
              "build: speedgauge-report 1.0.0, gcc 12.2.0, 32-bit, static, build id "
              "87a8dc0d901348c2d3c40e7bdb202c99d05ab7ad\n"
              "conditions: 1-minute load 0.25, 0 other runnable processes, not pinned\n"
              "opening: 44444455\n"
              "stones: 8\n"
              "to move: first player\n"
              "value for the side to move: draw\n"
              "settled: by search\n"
              "table stores: 488842\n"
              "copies: 2, on CPUs 3,5\n"
              "run 1, copy 1 on CPU 3: 120 ms, 488842 stores, wall 130 ms, 2 switches\n"
              "run 1, copy 2 on CPU 5: 131 ms, 488842 stores, wall 141 ms, 2 switches\n"
              "run 2, copy 1 on CPU 3: 140 ms, 488842 stores, wall 150 ms, 2 switches\n"
              "run 2, copy 2 on CPU 5: 125 ms, 488842 stores, wall 135 ms, 2 switches\n"
              "slowest copy: run 2, copy 1 on CPU 3, 140 ms\n"
              "minimum: 120 ms\n"
              "median: 125 ms\n"
              "maximum: 140 ms\n"
              "spread: 16.0 %\n"
              "warning: run 2, copy 2 on CPU 5 had 1 major page fault: it waited for memory to be "
              "read back from disk\n"
              "You can run your solver for 5 seconds\n");

    // The slowest copy is the first of the longest, wherever it ran; one
    // copy runs on one CPU.
    const std::string later = formattext(concluded(copiesreport({{120, 150}, {150, 150}})));
    // The newlines on both sides make the search match a complete line and not a part of a longer
    // one.
    EXPECT_NE(later.find("\nslowest copy: run 1, copy 2 on CPU 5, 150 ms\n"), std::string::npos)
        << later;
    Report one = copiesreport({{120}, {150}});
    one.cpus = {3};
    const std::string single = formattext(concluded(one));
    EXPECT_NE(single.find("\ncopies: 1, on CPU 3\n"), std::string::npos) << single;
    EXPECT_NE(single.find("\nslowest copy: run 2, copy 1 on CPU 3, 150 ms\n"), std::string::npos)
        << single;
}

TEST(Format, TextShowsOutsideTextAndJsonKeepsIt)
{
    // Host, kernel, model, governor and node hold what the system gave:
    // controls, a C1 control, a bidirectional mark, bytes that are no
    // UTF-8.
    Report r = STANDARD;
    // Unescaped, the newline in this name would begin a line that reads like the report's own
    // build line. The text form has to print it as \x0a, so that a line still starts where the
    // report means it to.
    r.machine.hostname = "h\x1b[31mred\nbuild: fake";
    r.machine.kernel = "Linux \xe2\x80\x8f"
                       "1.6";
    r.machine.cpu_model = "AMD \xc2\x9b"
                          "2J EPYC";
    r.machine.governor = "perf\xfformance";
    r.scheduler = Scheduler{4711,
                            "n\x07"
                            "1\xc3",
                            3, false};
    r = concluded(r);
    const std::string text = formattext(r);
    EXPECT_NE(text.find("\nbuild: speedgauge-report 1.0.0"), std::string::npos);
    EXPECT_EQ(text.rfind("machine: host h\\x1b[31mred\\x0abuild: fake, kernel Linux "
                         "\\u200f1.6, model AMD \\u009b2J EPYC, 16 logical CPUs, 8 allowed, "
                         "memory 64.0 GiB, hypervisor yes, governor perf\\xfformance, boost off\n",
                         0),
              0U)
        << text;
    EXPECT_NE(text.find("\nscheduler: Slurm job 4711, node n\\x071\\xc3, task 3\n"),
              std::string::npos)
        << text;
    // The cast is needed where char is signed: a byte from 0x80 up would be negative there and
    // fail the comparison, although it is no control below 0x20.
    for (const char ch : text)
        EXPECT_TRUE(ch == '\n' || static_cast<unsigned char>(ch) >= 0x20) << static_cast<int>(ch);

    const auto j = nlohmann::json::parse(formatjson(r));
    EXPECT_EQ(j["machine"]["hostname"], "h\x1b[31mred\nbuild: fake");
    EXPECT_EQ(j["machine"]["kernel"], "Linux \xe2\x80\x8f"
                                      "1.6");
    EXPECT_EQ(j["machine"]["cpu_model"], "AMD \xc2\x9b"
                                         "2J EPYC");
    // JSON can carry the controls through its own escapes, so those strings come back unchanged.
    // It cannot carry broken UTF-8: the byte 0xff, and the lead byte at the end of the node's
    // name, each become U+FFFD.
    EXPECT_EQ(j["machine"]["governor"], "perf\xef\xbf\xbdormance");
    EXPECT_EQ(j["scheduler"]["node"], "n\x07"
                                      "1\xef\xbf\xbd");
}

TEST(Format, TextOfOneRunOnAnUnknownMachine)
{
    // A single run gets no minimum, median, maximum or spread, and an opening that is not the
    // benchmark gets no line on standard work. After 7 stones the second player is to move and has
    // lost. The allowance for 1 ms is rounded up to 1 second.
    EXPECT_EQ(formattext(settledreport()),
              "machine: host unknown, kernel unknown, model unknown, unknown logical CPUs, "
              "unknown allowed, memory unknown, hypervisor unknown, governor unknown, boost "
              "unknown\n"
              "build: speedgauge-report 1.0.0, gcc 12.2.0, 32-bit, static, build id unknown\n"
              "conditions: 1-minute load unknown, unknown other runnable processes, not pinned\n"
              "opening: 1212121\n"
              "stones: 7\n"
              "to move: second player\n"
              "value for the side to move: loss\n"
              "settled: at once, the last move made four in a row\n"
              "table stores: 0\n"
              "run 1: 1 ms, 0 stores, wall 0 ms, 0 switches\n"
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
    Report warned = STANDARD;
    warned.runs[1].figures.major_faults = 4;
    warned.scheduler = Scheduler{4711, "n07", std::nullopt};
    // Seconds since the epoch: 20822 whole days and 31212 seconds, which is 08:40:12 in UTC, as
    // measured_at has it below.
    warned.measured = 1799052012;
    const std::string text = formatjson(concluded(warned));
    // This must come before the newline check. For an empty text both find and size() - 1 give the
    // largest size_t, and the check would pass.
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.find('\n'), text.size() - 1) << "one line";
    const auto expected = nlohmann::ordered_json::parse(R"({
        "format_version": 4,
        "opening": "13333111", "stones": 8, "value": "draw", "settled": "searched",
        "stores": 72936946, "standard_work": true,
        "runs_ms": [20400, 20110, 20300, 20000, 20200, 20150],
        "median_ms": 20150, "min_ms": 20000, "max_ms": 20400, "allowance_seconds": 806,
        "median_ci95_ms": [20000, 20400],
        "runs": [
          {"user_ms": 20399, "system_ms": 3, "wall_ms": 20410, "stores": 72936946,
           "involuntary_switches": 2, "major_faults": 0, "steal_ms": 0},
          {"user_ms": 20109, "system_ms": 3, "wall_ms": 20120, "stores": 72936946,
           "involuntary_switches": 2, "major_faults": 4, "steal_ms": 0},
          {"user_ms": 20299, "system_ms": 3, "wall_ms": 20310, "stores": 72936946,
           "involuntary_switches": 2, "major_faults": 0, "steal_ms": 0},
          {"user_ms": 19999, "system_ms": 3, "wall_ms": 20010, "stores": 72936946,
           "involuntary_switches": 2, "major_faults": 0, "steal_ms": 0},
          {"user_ms": 20199, "system_ms": 3, "wall_ms": 20210, "stores": 72936946,
           "involuntary_switches": 2, "major_faults": 0, "steal_ms": 0},
          {"user_ms": 20149, "system_ms": 3, "wall_ms": 20160, "stores": 72936946,
           "involuntary_switches": 2, "major_faults": 0, "steal_ms": 0}],
        "conditions": {"load_1min": 0.25, "runnable_others": 0, "cpu": 2},
        "machine": {"hostname": "node7", "kernel": "Linux 6.1.0",
                    "cpu_model": "Intel(R) Xeon(R) Gold 6230 CPU @ 2.10GHz",
                    "logical_cpus": 16, "allowed_cpus": 8, "memory_bytes": 68719476736,
                    "hypervisor": true, "governor": "performance", "boost": false,
                    "machine_id": "0123456789abcdef0123456789abcdef"},
        "build": {"version": "1.0.0", "compiler": "gcc 12.2.0", "bits": 32, "static": true,
                  "build_id": "87a8dc0d901348c2d3c40e7bdb202c99d05ab7ad"},
        "scheduler": {"job_id": 4711, "node": "n07", "task": null},
        "warnings": [{"code": "swapped", "message":
                      "run 2 had 4 major page faults: it waited for memory to be read back from disk"}],
        "measured_at": "2027-01-04T08:40:12Z"
    })");
    EXPECT_EQ(nlohmann::ordered_json::parse(text), expected);  // keys in this order too
}

TEST(Format, JsonOfASettledPositionOnAnUnknownMachine)
{
    // Being const, j cannot gain a missing key as null when it is indexed, so the comparisons with
    // nullptr are about keys the report wrote itself.
    const auto j = nlohmann::ordered_json::parse(formatjson(settledreport()));
    EXPECT_EQ(j["value"], "loss");
    EXPECT_EQ(j["settled"], "last_move_four");
    EXPECT_EQ(j["stones"], 7);
    EXPECT_EQ(j["standard_work"], nullptr);
    EXPECT_EQ(j["build"]["build_id"], nullptr);  // linked without one
    EXPECT_EQ(j["runs_ms"], nlohmann::ordered_json::array({1}));
    EXPECT_EQ(j["allowance_seconds"], 1);
    EXPECT_EQ(j["median_ci95_ms"], nullptr);
    EXPECT_EQ(j["runs"][0]["steal_ms"], nullptr);
    EXPECT_EQ(j["scheduler"], nullptr);
    EXPECT_EQ(j["warnings"], nlohmann::ordered_json::array());
    EXPECT_EQ(j["conditions"], nlohmann::ordered_json::parse(
                                   R"({"load_1min": null, "runnable_others": null, "cpu": null})"));
    for (const auto &item : j["machine"].items())
        EXPECT_EQ(item.value(), nullptr) << item.key();
    // The loop above would also pass on an empty object; the count makes sure the ten keys are
    // present with null values and not left out.
    EXPECT_EQ(j["machine"].size(), 10U);
}

TEST(Build, SchedulerFromTheEnvironment)
{
    struct Case {
        std::vector<std::pair<const char *, const char *>> variables;
        std::optional<Scheduler> scheduler;
    };
    // The job id decides whether Slurm is reported: node and task alone give nothing, while a job
    // id that cannot be read, such as 12x or one too large, still gives a scheduler with an
    // unknown id. Once a job id is set the fleet's variables are ignored, even for a node Slurm
    // did not name. Without one, the fleet's node and task are needed together.
    const Case cases[] = {
        {{}, std::nullopt},
        {{{"SLURMD_NODENAME", "n1"}, {"SLURM_PROCID", "0"}}, std::nullopt},
        {{{"SLURM_JOB_ID", "123"}, {"SLURMD_NODENAME", "n1"}, {"SLURM_PROCID", "4"}},
         Scheduler{123, "n1", 4, false}},
        {{{"SLURM_JOB_ID", "123"}}, Scheduler{123, std::nullopt, std::nullopt, false}},
        {{{"SLURM_JOB_ID", "12x"}, {"SLURM_PROCID", "-1"}},
         Scheduler{std::nullopt, std::nullopt, std::nullopt, false}},
        {{{"SLURM_JOB_ID", "99999999999999999999"}},
         Scheduler{std::nullopt, std::nullopt, std::nullopt, false}},
        // A fleet's task outside a scheduler: Slurm's, where both are set.
        {{{"SPEEDGAUGE_FLEET_NODE", "ssh2"}, {"SPEEDGAUGE_FLEET_TASK", "1"}},
         Scheduler{std::nullopt, "ssh2", 1, true}},
        {{{"SPEEDGAUGE_FLEET_TASK", "1"}}, std::nullopt},
        {{{"SPEEDGAUGE_FLEET_NODE", "ssh2"}, {"SLURM_JOB_ID", "7"}},
         Scheduler{7, std::nullopt, std::nullopt, false}},
    };
    for (const auto &c : cases) {
        // Stands in for the environment and returns null for a variable that is not set, as getenv
        // does, so the cases do not depend on where the test runs.
        const auto lookup = [&c](const char *name) -> const char * {
            for (const auto &[key, value] : c.variables)
                if (std::string(key) == name)
                    return value;
            return nullptr;
        };
        const auto s = readscheduler(lookup);
        // An ASSERT, because the comparisons below read c.scheduler, which may be done only if it
        // has a value whenever s has one.
        ASSERT_EQ(s.has_value(), c.scheduler.has_value());
        if (s) {
            EXPECT_EQ(s->job_id, c.scheduler->job_id);
            EXPECT_EQ(s->node, c.scheduler->node);
            EXPECT_EQ(s->task, c.scheduler->task);
            EXPECT_EQ(s->fleet, c.scheduler->fleet);
        }
    }

    // This test program is linked dynamically, in every preset.
    const Build b = thisbuild();
    EXPECT_EQ(b.version, "1.0.0");
    EXPECT_FALSE(b.linkedstatic);
    EXPECT_FALSE(b.compiler.empty());
}

}  // namespace
}  // namespace speedgauge::report
