// summarize under limits on memory: a reader thread that cannot start leaves
// its lines to the others, and memory that runs out is a message and status
// 1, never an abort. Not under the sanitizers, whose shadow memory needs more
// address space than these limits leave.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <string>
#include <vector>

#include "reportlines.hpp"
#include "runfleet.hpp"

namespace speedgauge {
namespace {

using testing::Launch;
using testing::runfleet;
using testing::TempDir;

constexpr rlim_t MiB = rlim_t{1} << 20;

// Enough lines for every reader thread.
std::string manylines()
{
    constexpr int LINES = 40000;
    std::vector<testing::Line> lines;
    lines.reserve(LINES);
    for (int i = 0; i < LINES; i++)
        lines.push_back({"n" + std::to_string(i), "M", 40000 + i % 1000});
    return testing::reportlines(lines);
}

TEST(FleetMemory, AThreadThatCannotStartLeavesItsLinesToTheOthers)
{
    TempDir dir;
    const std::string file = dir.write("many.jsonl", manylines());
    const auto whole = runfleet({{"summarize", file}, "", {}, {}, ""});
    ASSERT_EQ(whole.status, 0) << whole.err;
    // Each thread's stack is as large as the stack limit, which is more than
    // the address space left: no thread starts, and this one reads them all.
    Launch launch{{"summarize", file}, "", {}, {}, ""};
    launch.limits = {{RLIMIT_STACK, 1024 * MiB}, {RLIMIT_AS, 1024 * MiB}};
    const auto r = runfleet(launch);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(r.out == whole.out);
}

// Memory that runs out in summarize, or in compare while one of its files is
// read in a thread of its own and the other in this one, either way round.
TEST(FleetMemory, RunningOutIsAMessage)
{
    TempDir dir;
    const std::string many = dir.write("many.jsonl", manylines());
    const std::string small = dir.write("small.jsonl", testing::reportlines({{"n1", "M", 40000}}));
    const std::vector<std::string> commands[] = {
        {"summarize", many}, {"compare", small, many}, {"compare", many, small}};
    for (const auto &args : commands) {
        const std::string shown = args[0] + " " + args[1].substr(dir.path().size() + 1);
        const auto whole = runfleet({args, "", {}, {}, ""});
        ASSERT_LT(whole.status, 2) << shown << whole.err;
        bool ranout = false;
        for (const rlim_t limit : {24u, 48u, 72u, 96u, 120u, 160u}) {
            Launch launch{args, "", {}, {}, ""};
            launch.limits = {{RLIMIT_AS, limit * MiB}};
            const auto r = runfleet(launch);
            if (r.status == whole.status && r.err == whole.err) {
                EXPECT_TRUE(r.out == whole.out) << shown << ", " << limit << " MiB";
                continue;
            }
            ranout = true;
            EXPECT_EQ(r.status, 1) << shown << ", " << limit << " MiB";
            EXPECT_EQ(r.err, "speedgauge-fleet: out of memory\n")
                << shown << ", " << limit << " MiB";
        }
        EXPECT_TRUE(ranout) << shown << ": no limit was low enough to run out";
    }
}

}  // namespace
}  // namespace speedgauge
