// Talking to srun without Slurm: the command, the time limit, range lists,
// the labels on the tasks' lines, srun's own messages, joining srun's pieces
// again, the Collector that turns srun's two outputs into the raw file and
// what is known of each task, and the watch over a stand-in for srun.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>

#include "fleet/srun.hpp"
#include "lines.hpp"

namespace speedgauge::fleet {
namespace {

// The vectors are compared whole, so the order counts too: srun's own options come before the
// report's path, and what follows the path, from --json on, goes to the report.
TEST(FleetSrun, TheCommand)
{
    RunOptions o;
    o.report = "/opt/sg/bin/speedgauge-report";
    o.nodes = 3;
    o.timelimit = 15;
    o.reportargs = {"--opening", "44444455", "--runs", "3"};
    const std::vector<std::string> head{"srun",
                                        "--label",
                                        "--verbose",
                                        "--ntasks-per-node=1",
                                        "--exclusive",
                                        "--kill-on-bad-exit=0",
                                        "--job-name=speedgauge-fleet",
                                        "--time=15"};
    auto expect = head;
    expect.insert(expect.end(), {"--nodes=3", "/opt/sg/bin/speedgauge-report", "--json",
                                 "--opening", "44444455", "--runs", "3"});
    EXPECT_EQ(srunargv(o), expect);

    // Dropping the node count leaves the node list as the one choice of nodes. The time limit
    // stays at 15, so the same head serves again, and the partition is expected before the node
    // list and the broadcast.
    o.nodes.reset();
    o.nodelist = "n[1-3]";
    o.partition = "fast nodes; rm -rf /";  // one argument, whatever it holds
    o.broadcast = true;
    // Without arguments of its own the report still gets --json.
    o.reportargs = {};
    expect = head;
    expect.insert(expect.end(), {"--partition=fast nodes; rm -rf /", "--nodelist=n[1-3]",
                                 "--bcast=/tmp/", "/opt/sg/bin/speedgauge-report", "--json"});
    EXPECT_EQ(srunargv(o), expect);
}

// The rows fit 5 + 10 * runs * copies minutes, with 1 for a count that is not given: 3 runs give
// 35, 4 copies of 2 runs give 5 + 80 = 85. A count that is missing or no number falls back to 1,
// hence 15.
TEST(FleetSrun, TheDefaultTimeLimitGrowsWithRunsAndCopies)
{
    struct Case {
        std::vector<std::string> args;
        int minutes;
    };
    const Case cases[] = {
        {{}, 15},
        {{"--opening", "44444455"}, 15},
        {{"--runs", "3"}, 35},
        {{"--runs=3"}, 35},
        {{"--copies", "4", "--runs", "2"}, 85},
        {{"--runs", "2", "--runs", "5"}, 55},  // the last one counts
        {{"--runs", "x"}, 15},                 // the report refuses it
        {{"--runs"}, 15},
        {{"--opening", "--runs"}, 15},
    };
    for (const auto &c : cases) {
        // The arguments are joined for the failure message, as the rows have no names of their
        // own.
        std::string shown;
        for (const auto &a : c.args)
            shown += " " + a;
        EXPECT_EQ(defaulttimelimit(c.args), c.minutes) << shown;
    }
}

// A list is taken whole or not at all: one bad item, an empty item after a comma or a range that
// runs backwards gives nullopt, not the part that could be read. Duplicates are kept, so 7,7 is
// two numbers.
TEST(FleetSrun, RangeLists)
{
    struct Case {
        const char *list;
        std::optional<std::vector<int>> numbers;
    };
    const Case cases[] = {
        {"3", std::vector<int>{3}},
        {"0-2,5", std::vector<int>{0, 1, 2, 5}},
        {"7,7", std::vector<int>{7, 7}},
        {"", std::nullopt},
        {"1,", std::nullopt},
        {"3-1", std::nullopt},
        {"1-", std::nullopt},
        {"a", std::nullopt},
        {"-1", std::nullopt},
        {"1234567890", std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(rangelist(c.list), c.numbers) << c.list;
    // The limit holds before anything is expanded.
    EXPECT_EQ(rangelist("0-3", 4), (std::vector<int>{0, 1, 2, 3}));
    // Both ends of a range count: 0-4 is five numbers, one over the limit of 4, while 0-3 just
    // fits.
    EXPECT_EQ(rangelist("0-4", 4), std::nullopt);
    // The limit is on the whole list, not on each range: 3 numbers and 2 more make 5, though
    // either range alone would fit.
    EXPECT_EQ(rangelist("0-2,5-6", 4), std::nullopt);
    // Expanding this range first would fill a vector with a billion ints, some 4 GB, so it has to
    // be refused from its two ends.
    EXPECT_EQ(rangelist("0-999999999", 10), std::nullopt);
}

// A label is a task number, which may be padded with spaces, then a colon and a space. Only the
// first one comes off, so "120: a: b" leaves "a: b". A line without a label comes back unchanged
// and with no task, as does one whose number is too large for a 32-bit int.
TEST(FleetSrun, LabelsComeOff)
{
    struct Case {
        const char *line;
        std::optional<int> task;
        const char *text;
    };
    const Case cases[] = {
        {"0: {\"a\":1}", 0, "{\"a\":1}"},
        {" 7: text", 7, "text"},
        {"12: ", 12, ""},
        {"120: a: b", 120, "a: b"},
        {"{\"a\":1}", std::nullopt, "{\"a\":1}"},
        {"x1: text", std::nullopt, "x1: text"},
        {"1:text", std::nullopt, "1:text"},
        {": text", std::nullopt, ": text"},
        {"12345678901: x", std::nullopt, "12345678901: x"},
    };
    for (const auto &c : cases) {
        const Labelled l = unlabel(c.line);
        EXPECT_EQ(l.task, c.task) << c.line;
        EXPECT_EQ(l.text, c.text) << c.line;
    }
}

// srun's messages as Slurm 22.05 writes them with --verbose.
TEST(FleetSrun, WhatSrunSays)
{
    using What = SrunSays::What;
    // A {} for the job in the rows below means that none is expected. The message is compared in
    // every row, so a kind of line that carries no text has to leave it empty.
    struct Case {
        const char *line;
        What what;
        std::optional<long> job;
        const char *node;
        std::vector<int> tasks;
        const char *message;
    };
    // The last rows of each kind show the fallbacks. A line with "error:" whose details do not
    // parse, such as "task one", stays an error with its text kept, less the "srun: " in front. A
    // line without such a mark, such as "job x queued", becomes chatter and its text is dropped.
    const Case cases[] = {
        {"srun: job 14 queued and waiting for resources", What::queued, 14, "", {}, ""},
        {"srun: jobid 18: nodes(3):`n[1-3]', cpu counts: 1(x3)",
         What::allocated,
         18,
         "n[1-3]",
         {},
         ""},
        {"srun: launching StepId=18.0 on host n2, 1 tasks: 1", What::launched, {}, "n2", {1}, ""},
        {"srun: launch/slurm: _task_finish: n1: task 0: Completed",
         What::ended,
         {},
         "n1",
         {0},
         "Completed"},
        {"srun: error: n2: task 1: Exited with exit code 3",
         What::ended,
         {},
         "n2",
         {1},
         "Exited with exit code 3"},
        {"srun: error: node-7: tasks 0-2,5: Killed",
         What::ended,
         {},
         "node-7",
         {0, 1, 2, 5},
         "Killed"},
        {"srun: error: Task launch for StepId=9.0 failed on node n2: Communication connection "
         "failure",
         What::launchfailed,
         {},
         "n2",
         {},
         "Communication connection failure"},
        {"srun: error: Node failure on n3", What::nodefailed, {}, "n3", {}, ""},
        {"srun: job time limit to be reached at Tue Dec 22 11:48:40 2026",
         What::timelimit,
         {},
         "",
         {},
         ""},
        {"srun: error: Unable to allocate resources: Invalid partition name specified",
         What::error,
         {},
         "",
         {},
         "error: Unable to allocate resources: Invalid partition name "
         "specified"},
        {"srun: error: n2: task one: Exited",
         What::error,
         {},
         "",
         {},
         "error: n2: task one: "
         "Exited"},
        {"srun: Warning: can't run 1 processes on 3 nodes",
         What::error,
         {},
         "",
         {},
         "Warning: can't run 1 processes on 3 nodes"},
        {"srun: Job step aborted: Waiting up to 4 seconds for job step to finish.",
         What::chatter,
         {},
         "",
         {},
         ""},
        {"srun: nodes               : 3", What::chatter, {}, "", {}, ""},
        {"srun: job x queued and waiting for resources", What::chatter, {}, "", {}, ""},
    };
    for (const auto &c : cases) {
        const auto says = srunsays(c.line);
        // This has to be an ASSERT, since the lines after it dereference the result.
        ASSERT_TRUE(says) << c.line;
        EXPECT_EQ(says->what, c.what) << c.line;
        EXPECT_EQ(says->job, c.job) << c.line;
        EXPECT_EQ(says->node, c.node) << c.line;
        EXPECT_EQ(says->tasks, c.tasks) << c.line;
        EXPECT_EQ(says->message, c.message) << c.line;
    }
    // The dereference needs no check of its own: the same line is in the table above, and a row
    // that did not parse would have ended the test there.
    EXPECT_EQ(srunsays("srun: jobid 18: nodes(3):`n[1-3]', cpu counts: 1(x3)")->nodecount, 3);
    // Lines that do not start with "srun: " are not srun's. The first one carries a task's label,
    // so it is something a task printed, even though the text behind the label looks like an srun
    // error.
    for (const char *other : {"1: srun: error: n2: task 1: x", "slurmstepd: error: x", "x"})
        EXPECT_FALSE(srunsays(other)) << other;
}

// A line cut as srun cuts it comes together again, however long, with
// another task's lines between its pieces; a shorter piece always ends a
// line, whatever it holds.
TEST(FleetSrun, OnlyAPieceOfTheFullLengthGoesOn)
{
    // The lengths lie on both sides of the cut: one below a piece, exactly one, one above, and the
    // same for several pieces, where a multiple of PIECE needs one more, empty piece to end it.
    for (const std::size_t length :
         {std::size_t{1}, PIECE - 1, PIECE, PIECE + 1, 3 * PIECE, 3 * PIECE + 7}) {
        std::string line;
        for (std::size_t i = 0; i < length; i++)
            line += static_cast<char>('a' + i % 26);
        Joiner j;
        std::optional<std::string> whole;
        std::size_t at = 0;
        // srun ends a line of a multiple of PIECE with an empty piece.
        while (!whole) {
            // When at equals the line's length, substr gives an empty string and does not throw.
            // For 3 * PIECE the fourth round therefore adds "", which is shorter than PIECE and
            // ends the line.
            const std::string piece = line.substr(at, PIECE);
            // Adding the piece's real size, not PIECE, keeps at from passing the line's end, where
            // the next substr would throw.
            at += piece.size();
            whole = j.add(2, piece);
            // Task 0's short line is complete at once and must come back without any of task 2's
            // open pieces: the joiner keeps a separate buffer for each task.
            EXPECT_EQ(j.add(0, "{\"other\":1}"), "{\"other\":1}") << length;
            if (!whole) {
                EXPECT_EQ(piece.size(), PIECE) << length;
            }
        }
        EXPECT_EQ(*whole, line) << length;
        // Once a line is handed out nothing of it may stay behind, or it would turn up again as
        // the rest of a task that ended mid-line.
        EXPECT_TRUE(j.rest().empty()) << length;
    }
    // An open brace, an open string: a short piece ends the line all the same.
    Joiner j;
    EXPECT_EQ(j.add(1, "{ stray"), "{ stray");
    EXPECT_EQ(j.add(1, "{\"a\":\"x"), "{\"a\":\"x");
    // A task that ends mid-line leaves what it printed.
    EXPECT_EQ(j.add(3, std::string(PIECE, 'x')), std::nullopt);
    // Task 1 is missing here because both of its lines were ended by a short piece; task 3's full
    // piece still waits for more.
    EXPECT_EQ(j.rest(), (std::vector<std::pair<int, std::string>>{{3, std::string(PIECE, 'x')}}));
}

// RawFile is a file in memory for the raw lines.
class RawFile {
  public:
    // The file has no path, so there is nothing to clean up: it goes away when its last descriptor
    // is closed. The name is a label and need not be unique.
    RawFile() : fd_(memfd_create("raw", 0)) {}
    ~RawFile() { close(fd_); }
    // A copy would hold the same descriptor and close it a second time.
    RawFile(const RawFile &) = delete;
    RawFile &operator=(const RawFile &) = delete;
    // The descriptor is lent, not given away. The tests declare the RawFile before the Collector
    // that writes to it, so it is destroyed after it.
    int fd() const { return fd_; }
    std::string text() const
    {
        std::string out;
        char buffer[65536];
        ssize_t n;
        off_t at = 0;
        // pread takes its own offset and leaves the file's position alone, so reading the text
        // between writes does not move the place where the next write goes. The loop ends at the
        // end of the file, or at an error with what was read so far.
        while ((n = pread(fd_, buffer, sizeof buffer, at)) > 0) {
            out.append(buffer, static_cast<std::size_t>(n));
            at += n;
        }
        return out;
    }

  private:
    int fd_;
};

// labelled cuts a task's line into srun's labelled pieces.
std::string labelled(int task, const std::string &line)
{
    std::string out;
    std::size_t at = 0;
    // The body runs at least once, so an empty line still gives one labelled, empty piece.
    do {
        const std::string piece = line.substr(at, PIECE);
        at += piece.size();
        out += std::to_string(task) + ": " + piece + "\n";
        // A line of exactly 2 * PIECE gives two full pieces and then an empty one; without it the
        // Joiner would go on waiting. An empty line does not get a second piece, as its first is
        // shorter than PIECE.
        if (at == line.size() && piece.size() == PIECE)
            out += std::to_string(task) + ": \n";
    } while (at < line.size());
    return out;
}

// What srun prints for three tasks: a report from n1 longer than a piece, a
// stray line and then a report from n2, a task on n3 that fails without a
// line, fed in awkward chunks; the raw file keeps each report whole and the
// stray line tied to n2, and reads back as the collector read it.
TEST(FleetSrun, TheCollectorTiesEachLineToItsNode)
{
    std::string n1report = testing::reportline({"n1", "M", 40000});
    // The field goes in just before the closing brace, so the line stays valid JSON. The pad alone
    // is two pieces long, so the whole report takes at least three.
    n1report.insert(n1report.size() - 1, ",\"pad\":\"" + std::string(2 * PIECE, 'p') + "\"");
    const std::string n2report = testing::reportline({"n2", "M", 41000});
    // It starts with a brace like a report, so that the first character alone cannot decide what
    // the line is.
    const std::string stray = "{ not a report " + std::string(3 * PIECE, 's');
    const std::string err = "srun: verbose         : 1\n"
                            "srun: jobid 7: nodes(3):`n[1-3]', cpu counts: 1(x3)\n"
                            "srun: launching StepId=7.0 on host n1, 1 tasks: 0\n"
                            "srun: launching StepId=7.0 on host n2, 1 tasks: 1\n"
                            "srun: launching StepId=7.0 on host n3, 1 tasks: 2\n"
                            "2: cannot allocate\n"
                            "2: \x1b[31mred\n"
                            "srun: error: n3: task 2: Exited with exit code 1\n"
                            "srun: launch/slurm: _task_finish: n1: task 0: Completed\n";
    // Task 1's stray line comes first, then the first piece of task 0's report, all of task 1's
    // report, and the rest of task 0's. Task 0 thus starts before task 1's report but ends after
    // it.
    std::string out = labelled(1, stray);
    const std::string first = labelled(0, n1report);
    // srun writes whole pieces: another task's lines come between two of them.
    const std::size_t half = first.find('\n') + 1;
    out += first.substr(0, half) + labelled(1, n2report) + first.substr(half);

    RawFile raw;
    Collector c(raw.fd(), "raw.jsonl");
    // Seven bytes at a time cut through labels, node names and the escape sequence, so the
    // Collector has to hold an unfinished line between calls. All of err goes in before out, so
    // each task's node is known when its first line arrives.
    for (std::size_t at = 0; at < err.size(); at += 7)
        c.err(std::string_view(err).substr(at, 7));
    for (std::size_t at = 0; at < out.size(); at += 333)
        c.out(std::string_view(out).substr(at, 333));
    c.finish();

    EXPECT_EQ(c.job, 7);
    EXPECT_EQ(c.nodecount, 3);
    EXPECT_EQ(c.news.nodes, (std::map<int, std::string>{{0, "n1"}, {1, "n2"}, {2, "n3"}}));
    // Task 1 has no entry because srun printed no line about its end; a missing end is left out,
    // not guessed from its report.
    EXPECT_EQ(c.news.ends,
              (std::map<int, std::string>{{0, "Completed"}, {2, "Exited with exit code 1"}}));
    // What a task said is kept byte for byte, with the raw escape; the controls are replaced in
    // what is shown.
    EXPECT_EQ(c.news.said[2], (std::vector<std::string>{"cannot allocate", "\x1b[31mred"}));
    EXPECT_EQ(c.reported, (std::set<int>{0, 1}));
    // Task 1 is in both sets: having printed a report does not hide that it also printed something
    // else.
    EXPECT_EQ(c.printedother, std::set<int>{1});
    // Only srun's error and the task's lines are passed on, with its node,
    // the controls made visible.
    EXPECT_EQ(c.shown, (std::vector<std::string>{"n3: cannot allocate", "n3: \\x1b[31mred",
                                                 "srun: error: n3: task 2: Exited with exit "
                                                 "code 1"}));
    // Lines are written in the order in which they end, so n1's report comes last. Reports go in
    // unchanged, while the stray line is wrapped with its node and task, which its own text does
    // not give.
    const std::string expect =
        tasklinetext("n2", 1, stray) + "\n" + n2report + "\n" + n1report + "\n";
    EXPECT_EQ(raw.text(), expect);
    // The checks below index three entries, so a wrong count has to end the test here.
    ASSERT_EQ(c.entries.size(), 3u);
    EXPECT_EQ(c.entries[0].reading.node, "n2");
    EXPECT_EQ(c.entries[0].reading.fault.substr(0, 8), "not JSON");
    EXPECT_NE(c.entries[0].reading.fault.find("; it began: { not a report sss"), std::string::npos);
    // The trailing dots show that the excerpt was cut: the stray line itself is longer than three
    // pieces.
    EXPECT_EQ(c.entries[0].reading.fault.substr(c.entries[0].reading.fault.size() - 4), "s...")
        << c.entries[0].reading.fault;
    EXPECT_LT(c.entries[0].reading.fault.size(), 300u) << "only the start is shown";
    EXPECT_EQ(c.entries[1].reading.record->node, "n2");
    EXPECT_EQ(c.entries[2].reading.record->node, "n1");
    EXPECT_EQ(c.entries[2].source.line, 3u);

    // The raw file reads back as the run read it.
    std::istringstream back(raw.text());
    const auto again = readlines(back, "raw.jsonl");
    ASSERT_EQ(again.size(), 3u);
    for (std::size_t i = 0; i < again.size(); i++) {
        // The wrapped stray line must give the same fault and node whether it was read as it
        // arrived or from the file, or a later summary of the raw file would differ from the run's
        // own.
        EXPECT_EQ(again[i].reading.fault, c.entries[i].reading.fault);
        EXPECT_EQ(again[i].reading.node, c.entries[i].reading.node);
        EXPECT_EQ(again[i].reading.record.has_value(), c.entries[i].reading.record.has_value());
    }
}

TEST(FleetSrun, TasksThatGaveNoLine)
{
    TaskNews news;
    // Of the tasks 0 to 4, those with an entry here gave a line and are passed over. That leaves
    // 1, 3 and 4: one with an end and words of its own, one with words alone, and one of which
    // nothing is known.
    news.lines = {{0, 1}, {2, 3}};
    news.nodes = {{0, "n1"}, {1, "n2"}, {2, "n3"}, {3, "n4"}};
    news.ends[1] = "Exited with exit code 1";
    news.said[1] = {"speedgauge-report: --copies: too many",
                    "Run 'speedgauge-report --help' for the usage."};
    news.said[3] = {"Segmentation fault"};
    const auto failed = nolines(5, news);
    ASSERT_EQ(failed.size(), 3u);
    EXPECT_EQ(failed[0].node, "n2");
    EXPECT_EQ(failed[0].where, "task 1");
    // The end comes first, then what the task said, with its lines joined by a bar so that the
    // reason stays on one line.
    EXPECT_EQ(failed[0].reason, "Exited with exit code 1; it said: speedgauge-report: "
                                "--copies: too many | Run 'speedgauge-report --help' for the "
                                "usage.");
    EXPECT_EQ(failed[1].node, "n4");
    EXPECT_EQ(failed[1].where, "task 3");
    EXPECT_EQ(failed[1].reason, "srun did not say how it ended; it said: Segmentation fault");
    // Task 4 is in none of the maps, so its node is empty, but it is still listed: the number of
    // tasks decides who is missing, not what srun mentioned.
    EXPECT_EQ(failed[2].node, "");
    EXPECT_EQ(failed[2].where, "task 4");

    // In the raw file, and read back, they are failures of their nodes.
    const Reading r = readline(nolinetext(failed[0].node, 1, failed[0].reason));
    EXPECT_FALSE(r.record);
    EXPECT_TRUE(r.noline);
    EXPECT_EQ(r.node, "n2");
    // The task's number moves into the fault when the line is read back, so a failure can still be
    // told apart when its node is unknown, as for task 4 below.
    EXPECT_EQ(r.fault, "task 1: " + failed[0].reason);
    const Reading unnamed = readline(nolinetext("", 4, "x"));
    EXPECT_EQ(unnamed.node, "");
    EXPECT_EQ(unnamed.fault, "task 4: x");
}

// The nodes --all left out are kept in the raw file and read back with their
// state and reason; they are no failure.
TEST(FleetSrun, NodesNotRunAreReadBack)
{
    std::vector<Entry> entries;
    for (const auto &line :
         {absenttext("n2", "drained", "test (by hand)"), absenttext("n9", "down*", ""),
          testing::reportline({"n1", "M", 40000})})
        entries.push_back({{"raw.jsonl", entries.size() + 1}, readline(line)});
    const Summary s = summarize(entries, {});
    ASSERT_EQ(s.notcalibrated.size(), 2u);
    EXPECT_EQ(s.notcalibrated[0].node, "n2");
    EXPECT_EQ(s.notcalibrated[0].state, "drained");
    EXPECT_EQ(s.notcalibrated[0].reason, "test (by hand)");
    EXPECT_EQ(s.notcalibrated[1].node, "n9");
    // The state is kept as given, with its star, and an empty reason stays empty.
    EXPECT_EQ(s.notcalibrated[1].state, "down*");
    EXPECT_EQ(s.notcalibrated[1].reason, "");
    EXPECT_TRUE(s.failed.empty());
    // One node was calibrated and none failed, so the two that were not run leave the status at 0.
    EXPECT_EQ(status(s), 0);
}

TEST(FleetSrun, PendingReasonsThatNeverClear)
{
    for (const char *never : {"PartitionNodeLimit", "PartitionTimeLimit", "PartitionConfig",
                              "QOSMaxNodePerJobLimit", "AssocMaxWallDurationPerJobLimit"})
        EXPECT_TRUE(neverreason(never)) << never;
    // This reason speaks of nodes that are down or drained, yet it counts as a wait, just like
    // PartitionDown: such nodes can come back, while a job over a partition's limit stays over it.
    const std::string described = "Nodes required for job are DOWN, DRAINED or reserved for jobs "
                                  "in higher priority partitions";
    for (const std::string &wait : std::vector<std::string>{
             "Resources", "Priority", "ReqNodeNotAvail", "PartitionDown", described, ""})
        EXPECT_FALSE(neverreason(wait)) << wait;
    for (const char *state : {"idle", "mixed", "allocated", "completing"})
        EXPECT_TRUE(usable({"n1", state, ""})) << state;
    // Slurm's star marks a node that does not respond, so idle* is not usable although idle is.
    for (const char *state : {"idle*", "down", "down*", "drained", "draining", "fail", "maint"})
        EXPECT_FALSE(usable({"n1", state, ""})) << state;
}

}  // namespace
}  // namespace speedgauge::fleet

namespace speedgauge::fleet {
namespace {

// runsrun with a small stand-in for srun: both outputs are read until it
// ends, and its status is kept.
TEST(FleetSrunWatch, ItReadsTheStandInToItsEnd)
{
    const std::string report = testing::reportline({"n1", "M", 40000});
    // The single quotes keep the shell from touching the report's double quotes; this works as
    // long as the report holds no single quote.
    const std::string script = "echo 'srun: launching StepId=7.0 on host n1, 1 tasks: 0' >&2\n"
                               "echo '0: " +
                               report +
                               "'\n"
                               "echo '0: a word on standard error' >&2\n"
                               "exit 3\n";
    RawFile raw;
    Collector c(raw.fd(), "raw.jsonl");
    const SrunRun run = runsrun({"sh", "-c", script}, c, Watch{});
    EXPECT_TRUE(run.started);
    EXPECT_EQ(run.status, 3);
    EXPECT_EQ(run.stopsignal, 0);
    EXPECT_EQ(raw.text(), report + "\n");
    // Both lines on standard error reach the Collector the same way; the label is what makes the
    // second one the task's words and not srun's message.
    EXPECT_EQ(c.news.said[0], std::vector<std::string>{"a word on standard error"});
    EXPECT_EQ(c.reported, std::set<int>{0});

    Collector none(raw.fd(), "raw.jsonl");
    const SrunRun missing = runsrun({"/nonexistent/srun"}, none, Watch{});
    // A program that could not be run is told apart from one that ran and failed, which has
    // started set and its own status, like the 3 above.
    EXPECT_FALSE(missing.started);
    EXPECT_EQ(missing.fault, "cannot run /nonexistent/srun: it is not installed or not in PATH "
                             "(is this a Slurm cluster?)");
}

// A stop is passed on as SIGTERM; a stand-in that ignores it is killed with
// what it started once the grace is over.
TEST(FleetSrunWatch, AStopEndsEvenAStandInThatIgnoresIt)
{
    // mkdtemp writes the folder's real name over the X's, so this has to be a writable array and
    // not a pointer to a literal.
    char folder[] = "/tmp/speedgauge-watch.XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string pidfile = std::string(folder) + "/pid";
    // An ignored signal stays ignored in the programs a shell starts, so the sleep does not react
    // to SIGTERM either. The wait keeps the shell alive, and $! gives the sleep's process id to
    // the checks below.
    const std::string script = "trap '' TERM\n"
                               "sleep 60 &\n"
                               "echo $! > " +
                               pidfile +
                               "\n"
                               "echo '0: started'\n"
                               "wait\n";
    RawFile raw;
    Collector c(raw.fd(), "raw.jsonl");
    Watch watch;
    watch.grace = std::chrono::seconds(1);
    // The signal goes to the test's own process, as a user's stop would. By then runsrun must be
    // handling SIGTERM, or it would end the test program; the 300 ms also let the script set its
    // trap and write the process id.
    std::thread stopper([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        kill(getpid(), SIGTERM);
    });
    const auto started = std::chrono::steady_clock::now();
    const SrunRun run = runsrun({"sh", "-c", script}, c, watch);
    // The thread is joined before any ASSERT can leave the function: destroying a thread that is
    // still joinable ends the program.
    stopper.join();
    // The stop comes after 0.3 s and the kill 1 s later, so about 1.3 s is expected. Ten seconds
    // leave room for a slow machine and are still far below the 60 s of the sleep.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    EXPECT_EQ(run.stopsignal, SIGTERM);
    // The status follows the shell's convention for a death by signal, 128 + 9 = 137, while
    // stopsignal keeps the signal that asked for the stop.
    EXPECT_EQ(run.status, 128 + SIGKILL);
    EXPECT_NE(raw.text().find("started"), std::string::npos);
    std::ifstream in(pidfile);
    pid_t sleeper = 0;
    in >> sleeper;
    // A missing or empty file leaves 0, and kill with 0 addresses the caller's whole process
    // group, so the checks below would say nothing about the sleep.
    ASSERT_GT(sleeper, 0);
    // The sleep was in srun's group: killed with it, then reaped by init.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Signal 0 sends nothing and just asks whether the process exists. A killed process that is
    // not yet reaped still exists, hence the polling for up to 5 s.
    while (kill(sleeper, 0) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_NE(kill(sleeper, 0), 0) << "the stand-in's child outlived it";
    // The file goes first, as rmdir removes only an empty folder.
    std::remove(pidfile.c_str());
    rmdir(folder);
}

}  // namespace
}  // namespace speedgauge::fleet
