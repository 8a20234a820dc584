// The copies' decisions that need no process: the CPUs they get, the memory
// check, the --copies value, and the records a copy sends, whole or broken.
#include "report/copies.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <string>
#include <vector>

#include "report/options.hpp"

namespace speedgauge::report {
namespace {

// Gives the CPU numbers 0 to n - 1, so upto(3) is {0, 1, 2}. n must not be negative: the cast to
// size_t would turn it into a huge length.
std::vector<int> upto(int n)
{
    std::vector<int> cpus(static_cast<std::size_t>(n));
    std::iota(cpus.begin(), cpus.end(), 0);
    return cpus;
}

TEST(Copies, CpusSpreadOverTheAllowedSet)
{
    struct Case {
        std::vector<int> allowed;
        std::size_t copies;
        std::vector<int> cpus;
    };
    // The rows agree with copy i (from 0) getting the allowed CPU at index i * allowed / copies,
    // rounded down. For 8 copies on 15 CPUs, copy 1 gets 15 / 8 = 1 and copy 2 gets 30 / 8 = 3.
    // The set {2, 5, 9} has gaps, so an index returned in place of a CPU number fails.
    const Case cases[] = {
        {{4}, 1, {4}},
        {{0, 1}, 1, {0}},
        {{0, 1}, 2, {0, 1}},
        {{2, 5, 9}, 1, {2}},
        {{2, 5, 9}, 2, {2, 5}},
        {{2, 5, 9}, 3, {2, 5, 9}},
        {upto(15), 1, {0}},
        {upto(15), 2, {0, 7}},
        {upto(15), 3, {0, 5, 10}},
        {upto(15), 8, {0, 1, 3, 5, 7, 9, 11, 13}},
        {upto(15), 15, upto(15)},
        {upto(3), 4, {}},  // more copies than CPUs: none
    };
    for (const auto &c : cases) {
        const std::vector<int> got = spreadcpus(c.allowed, c.copies);
        EXPECT_EQ(got, c.cpus) << c.copies << " of " << c.allowed.size();
        // Distinct CPUs, each an allowed one.
        for (std::size_t i = 0; i < got.size(); i++) {
            EXPECT_NE(std::find(c.allowed.begin(), c.allowed.end(), got[i]), c.allowed.end());
            // Comparing with the earlier entries alone covers each pair once. An empty answer, as
            // for 4 copies on 3 CPUs, skips both loops and rests on the comparison above.
            for (std::size_t j = 0; j < i; j++)
                EXPECT_NE(got[i], got[j]);
        }
    }
}

TEST(Copies, CopiesValue)
{
    struct Case {
        const char *given;
        int allowed;
        const char *fault;
        const char *read;
    };
    // The number of allowed CPUs picks the wording: a range for several, "is not 1" for one, and
    // for 0 the message that they cannot be read, even though the value given is "1".
    const Case cases[] = {
        {"1", 1, "", "1"},
        {"15", 15, "", "15"},
        {"08", 15, "", "8"},
        {"16", 15,
         "'16' is not a whole number from 1 to 15, the number of CPUs this process may use", ""},
        {"0", 15, "'0' is not a whole number from 1 to 15, the number of CPUs this process may use",
         ""},
        {"2", 1, "'2' is not 1, the number of CPUs this process may use", ""},
        {"x", 4, "'x' is not a whole number from 1 to 4, the number of CPUs this process may use",
         ""},
        {"1", 0, "the CPUs this process may use cannot be read", ""},
    };
    for (const auto &c : cases) {
        // A fresh string for each row, because copiesfault rewrites an accepted value in place:
        // "08" comes back as "8".
        std::string value = c.given;
        EXPECT_EQ(copiesfault(value, c.allowed), c.fault) << c.given;
        // What a refused value is left as is not checked, so read stays empty in those rows.
        if (*c.fault == '\0') {
            EXPECT_EQ(value, c.read);
        }
    }
}

TEST(Copies, MemoryCheck)
{
    struct Case {
        std::size_t copies;
        std::optional<std::uint64_t> available;
        const char *fault;
    };
    // The limit is inclusive: exactly 8 * COPY_BYTES is enough and one byte less is a fault. The
    // totals are written out, so a change of COPY_BYTES (74837160) must be followed here. 66448552
    // bytes would hold a copy's transposition table, but not the 8388608 bytes counted on top of
    // it.
    const Case cases[] = {
        {1, std::nullopt, ""},  // unknown: the copies try
        {8, 8 * COPY_BYTES, ""},
        {8, 8 * COPY_BYTES - 1,
         "8 copies need 598697280 bytes of memory, and 598697279 bytes are available "
         "(MemAvailable)"},
        {1, 66448552,
         "1 copy needs 74837160 bytes of memory, and 66448552 bytes are available "
         "(MemAvailable)"},
        {2, 0, "2 copies need 149674320 bytes of memory, and 0 bytes are available (MemAvailable)"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(memoryfault(c.copies, c.available), c.fault) << c.copies;
}

// Builds a record that recordfault accepts for this copy and run. The time must fit the figures: a
// searched solve has msecs one above its user time, here 121 for 120.
CopyRecord result(int copy, int run)
{
    CopyRecord r{};
    r.magic = RECORD_MAGIC;
    r.kind = RecordKind::result;
    r.copy = copy;
    r.run = run;
    r.result = {Value::win, Settled::searched, {120, 0, 121, 488842, 0, 0, std::nullopt}, 121};
    return r;
}

TEST(Copies, AStragglerGetsThreeTimesTheOthersAtLeastTenSeconds)
{
    struct Case {
        std::int64_t longestms;
        std::int64_t allowedms;
    };
    // The bound changes over between 3333 and 3334: three times 3333 is 9999, still raised to
    // 10000, while 3334 gives 10002.
    const Case cases[] = {
        {0, 10000}, {120, 10000}, {3333, 10000}, {3334, 10002}, {20000, 60000}, {36000, 108000},
    };
    for (const auto &c : cases)
        EXPECT_EQ(stragglerms(c.longestms), c.allowedms) << c.longestms;
}

TEST(Copies, BrokenRecordsAreFaults)
{
    struct Case {
        const char *what;
        CopyRecord record;
        std::size_t bytes;
        const char *fault;
    };
    const CopyRecord sound = result(2, 3);
    std::vector<Case> cases{{"sound", sound, sizeof(CopyRecord), ""}};
    // Each case changes its own copy of the sound record, so a fault comes from that change and
    // not from an earlier case.
    const auto mended = [&](const char *what, auto change, const char *fault) {
        CopyRecord r = sound;
        change(r);
        cases.push_back({what, r, sizeof(CopyRecord), fault});
    };
    // The contents are sound and only the length is wrong. The fault is left empty here because
    // the expected text depends on sizeof(CopyRecord) and is put together in the loop below.
    cases.push_back({"short", sound, sizeof(CopyRecord) - 1, ""});
    cases.push_back({"empty", sound, 0, ""});
    mended(
        "magic", [](CopyRecord &r) { r.magic = 0; }, "not a record");
    mended(
        "kind", [](CopyRecord &r) { r.kind = static_cast<RecordKind>(9); },
        "an unknown kind of record");
    mended(
        "copy", [](CopyRecord &r) { r.copy = 1; }, "the record of copy 1");
    mended(
        "run", [](CopyRecord &r) { r.run = 2; }, "the record of run 2");
    mended(
        "value", [](CopyRecord &r) { r.result.value = static_cast<Value>(7); },
        "no value or settlement");
    mended(
        "settled", [](CopyRecord &r) { r.result.settled = static_cast<Settled>(-1); },
        "no value or settlement");
    // With -5 the time of 121 no longer fits either, so this row also holds recordfault to
    // reporting the range before the disagreement.
    mended(
        "user", [](CopyRecord &r) { r.result.figures.user_ms = -5; }, "a figure out of range");
    mended(
        "wall", [](CopyRecord &r) { r.result.figures.wall_ms = MAX_MS + 1; },
        "a figure out of range");
    mended(
        "steal", [](CopyRecord &r) { r.result.figures.steal_ms = -1; }, "a figure out of range");
    mended(
        "msecs", [](CopyRecord &r) { r.result.msecs = 0; },
        "a time that disagrees with its user time");
    // The time is untouched; only the settlement changes. The 121 that is right for a searched
    // solve is refused for one settled by lastmovefour.
    mended(
        "settled msecs", [](CopyRecord &r) { r.result.settled = Settled::lastmovefour; },
        "a time that disagrees with its user time");
    mended(
        "ready", [](CopyRecord &r) { r.kind = RecordKind::ready; }, "");
    // Run 0 is accepted although run 3 is awaited: a fault record is not held to the run, as a
    // result is.
    mended(
        "fault",
        [](CopyRecord &r) {
            r.kind = RecordKind::fault;
            r.run = 0;
            std::strcpy(r.message, "cannot pin");
        },
        "");
    // Filling the whole array leaves no terminating zero, so reading the message as a C string
    // would run past its end.
    mended(
        "unended fault",
        [](CopyRecord &r) {
            r.kind = RecordKind::fault;
            std::memset(r.message, 'x', sizeof r.message);
        },
        "an unended message");
    for (const auto &c : cases) {
        std::string expected = c.fault;
        if (c.bytes != sizeof(CopyRecord))
            expected = std::to_string(c.bytes) + " bytes where a record has " +
                       std::to_string(sizeof(CopyRecord));
        // Copy 2 and run 3 are the ones awaited, matching the sound record. The "copy" and "run"
        // cases differ from them by one.
        EXPECT_EQ(recordfault(&c.record, c.bytes, 2, 3), expected) << c.what;
    }
}

}  // namespace
}  // namespace speedgauge::report
