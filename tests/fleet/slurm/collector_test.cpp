// The Collector that turns srun's two outputs into the raw file and what is
// known of each task, and the joining of srun's pieces again.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "fleet/lines/parse.hpp"
#include "fleet/lines/rawform.hpp"
#include "fleet/slurm/collector.hpp"
#include "rawfile.hpp"
#include "reportlines.hpp"
#include "support/tempdir.hpp"

namespace speedgauge::fleet {
namespace {

// text is the text of a line joined, if any.
std::optional<std::string> text(const std::optional<Joined> &line)
{
    return line ? std::optional<std::string>(line->text) : std::nullopt;
}

// Gathered is a Collector with the entries it hands on.
struct Gathered {
    explicit Gathered(int fd, const std::string &rawname = "raw.jsonl")
        : collector(fd, rawname, [this](Entry &&e) { entries.push_back(std::move(e)); })
    {
    }
    std::vector<Entry> entries;
    Collector collector;
};

// A line cut as srun cuts it comes together again, however long, with
// another task's lines between its pieces; a shorter piece always ends a
// line, whatever it holds.
TEST(FleetSrun, OnlyAPieceOfTheFullLengthGoesOn)
{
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
            const std::string piece = line.substr(at, PIECE);
            at += piece.size();
            whole = text(j.add(2, piece));
            EXPECT_EQ(text(j.add(0, "{\"other\":1}")), "{\"other\":1}") << length;
            if (!whole) {
                EXPECT_EQ(piece.size(), PIECE) << length;
            }
        }
        EXPECT_EQ(*whole, line) << length;
        EXPECT_TRUE(j.rest().empty()) << length;
    }
    // An open brace, an open string: a short piece ends the line all the same.
    Joiner j;
    EXPECT_EQ(text(j.add(1, "{ stray")), "{ stray");
    EXPECT_EQ(text(j.add(1, "{\"a\":\"x")), "{\"a\":\"x");
    // A task that ends mid-line leaves what it printed.
    EXPECT_EQ(text(j.add(3, std::string(PIECE, 'x'))), std::nullopt);
    const auto rest = j.rest();
    ASSERT_EQ(rest.size(), 1u);
    EXPECT_EQ(rest[0].first, 3);
    EXPECT_EQ(rest[0].second.text, std::string(PIECE, 'x'));
}

// labelled cuts a task's line into srun's labelled pieces.
std::string labelled(int task, const std::string &line)
{
    std::string out;
    std::size_t at = 0;
    do {
        const std::string piece = line.substr(at, PIECE);
        at += piece.size();
        out += std::to_string(task) + ": " + piece + "\n";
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
    n1report.insert(n1report.size() - 1, ",\"pad\":\"" + std::string(2 * PIECE, 'p') + "\"");
    const std::string n2report = testing::reportline({"n2", "M", 41000});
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
    std::string out = labelled(1, stray);
    const std::string first = labelled(0, n1report);
    // srun writes whole pieces: another task's lines come between two of them.
    const std::size_t half = first.find('\n') + 1;
    out += first.substr(0, half) + labelled(1, n2report) + first.substr(half);

    testing::RawFile raw;
    Gathered g(raw.fd());
    Collector &c = g.collector;
    for (std::size_t at = 0; at < err.size(); at += 7)
        c.err(std::string_view(err).substr(at, 7));
    for (std::size_t at = 0; at < out.size(); at += 333)
        c.out(std::string_view(out).substr(at, 333));
    c.closeoutputs();

    EXPECT_EQ(c.job, 7);
    EXPECT_EQ(c.nodecount, 3);
    EXPECT_EQ(c.news.nodes, (std::map<int, std::string>{{0, "n1"}, {1, "n2"}, {2, "n3"}}));
    EXPECT_EQ(c.news.ends,
              (std::map<int, std::string>{{0, "Completed"}, {2, "Exited with exit code 1"}}));
    EXPECT_EQ(c.news.said[2], (std::vector<std::string>{"cannot allocate", "\x1b[31mred"}));
    EXPECT_EQ(c.reported, (std::set<int>{0, 1}));
    EXPECT_EQ(c.printedother, std::set<int>{1});
    // Only srun's error and the task's lines are passed on, with its node,
    // the controls made visible.
    EXPECT_EQ(c.shown, (std::vector<std::string>{"n3: cannot allocate", "n3: \\x1b[31mred",
                                                 "srun: error: n3: task 2: Exited with exit "
                                                 "code 1"}));
    const std::string expect =
        tasklinetext("n2", 1, stray) + "\n" + n2report + "\n" + n1report + "\n";
    EXPECT_EQ(raw.text(), expect);
    ASSERT_EQ(g.entries.size(), 3u);
    ASSERT_TRUE(g.entries[0].reading.raw);
    EXPECT_EQ(g.entries[0].reading.raw->node, "n2");
    EXPECT_EQ(g.entries[0].reading.raw->task, 1);
    EXPECT_EQ(g.entries[0].reading.fault.substr(0, 8), "not JSON");
    EXPECT_NE(g.entries[0].reading.fault.find("; it began: { not a report sss"), std::string::npos);
    EXPECT_EQ(g.entries[0].reading.fault.substr(g.entries[0].reading.fault.size() - 4), "s...")
        << g.entries[0].reading.fault;
    EXPECT_LT(g.entries[0].reading.fault.size(), 300u) << "only the start is shown";
    EXPECT_EQ(g.entries[1].reading.record->node, "n2");
    EXPECT_EQ(g.entries[2].reading.record->node, "n1");
    EXPECT_EQ(g.entries[2].source.line, 3u);

    // The raw file reads back as the run read it.
    std::istringstream back(raw.text());
    const auto again = readentries(back, "raw.jsonl");
    ASSERT_EQ(again.size(), 3u);
    for (std::size_t i = 0; i < again.size(); i++) {
        EXPECT_EQ(again[i].reading.fault, g.entries[i].reading.fault);
        EXPECT_EQ(again[i].reading.raw.has_value(), g.entries[i].reading.raw.has_value());
        EXPECT_EQ(again[i].reading.record.has_value(), g.entries[i].reading.record.has_value());
    }
}

// Whatever a task prints, the collector keeps a bounded amount of it: the
// first MAX_LISTED lines that are no report and a count of the others, one
// line however long it grows (its start in the raw form), and every report,
// a long one set aside whole and written as it came.
TEST(FleetSrun, WhatATaskPrintsIsKeptWithinABound)
{
    std::string longreport = testing::reportline({"n3", "M", 40000});
    std::string pad = "1";
    for (int i = 0; i < 100000; i++)
        pad += ",1";
    longreport.insert(longreport.size() - 1, ",\"pad\":[" + pad + "]");
    ASSERT_GT(longreport.size(), MAX_KEPT_TEXT);
    std::string err;
    for (int t = 0; t < 4; t++)
        err += "srun: launching StepId=7.0 on host n" + std::to_string(t + 1) +
               ", 1 tasks: " + std::to_string(t) + "\n";
    testing::RawFile raw;
    Gathered g(raw.fd());
    Collector &c = g.collector;
    c.err(err);
    for (int i = 0; i < 1000; i++)
        c.out("0: debug: looping\n1: debug: looping\n");
    c.out(labelled(2, longreport));
    // Task 3 ends in the middle of a line of 1 MB.
    const std::string endless(PIECE, 'x');
    for (int i = 0; i < 1024; i++)
        c.out("3: " + endless + "\n");
    c.closeoutputs();

    const std::string debug = "debug: looping";
    const std::string expect =
        tasklinetext("n1", 0, debug) + "\n" + tasklinetext("n2", 1, debug) + "\n" +
        tasklinetext("n1", 0, debug) + "\n" + tasklinetext("n2", 1, debug) + "\n" +
        tasklinetext("n1", 0, debug) + "\n" + tasklinetext("n2", 1, debug) + "\n" + longreport +
        "\n" + tasklinetext("n4", 3, std::string(MAX_KEPT_TEXT, 'x')) + "\n" +
        morelinestext("n1", 0, 997) + "\n" + morelinestext("n2", 1, 997) + "\n";
    // Compared line by line: a whole mismatch would be a megabyte of text.
    const std::string text = raw.text();
    EXPECT_EQ(text.size(), expect.size());
    for (std::size_t at = 0, line = 1; at < expect.size(); line++) {
        const std::size_t end = expect.find('\n', at);
        if (text.compare(at, end - at + 1, expect, at, end - at + 1) != 0) {
            ADD_FAILURE() << "line " << line
                          << " differs: " << text.substr(at, std::min<std::size_t>(end - at, 120));
            break;
        }
        at = end + 1;
    }
    ASSERT_EQ(g.entries.size(), 10u);
    ASSERT_TRUE(g.entries[6].reading.record) << g.entries[6].reading.fault;
    EXPECT_EQ(g.entries[6].reading.record->node, "n3");
    EXPECT_EQ(g.entries[7].reading.raw->node, "n4");
    EXPECT_EQ(g.entries[8].reading.raw->kind, RawLine::Kind::more);
    EXPECT_EQ(g.entries[8].reading.raw->more, 997u);
    EXPECT_EQ(c.reported, std::set<int>{2});
    EXPECT_EQ(c.printedother, (std::set<int>{0, 1, 3}));
}

// A long report is set aside in TMPDIR, else in the raw file's folder;
// when neither can take it, or the long lines set aside at once would pass
// their bound, it is named for why, not read as a line that is no report.
TEST(FleetSrun, ALongReportIsKeptWhenTMPDIRFails)
{
    std::string longreport = testing::reportline({"n1", "M", 40000});
    longreport.insert(longreport.size() - 1, ",\"pad\":\"" + std::string(80000, 'p') + "\"");
    const testing::TempDir scratch;
    const std::string &folder = scratch.path();
    const std::string notafolder = folder + "/file";
    std::ofstream(notafolder) << "x";
    struct Case {
        std::string tmpdir;
        std::string rawname;
        std::uint64_t held;  // already set aside by other tasks
        std::string lost;    // "" for the report kept whole
    };
    const Case cases[] = {
        {folder, "/no/such/raw.jsonl", 0, ""},
        {notafolder, folder + "/raw.jsonl", 0, ""},
        {notafolder, "/no/such/raw.jsonl", 0,
         "TMPDIR " + notafolder +
             ": Not a directory; the raw file's folder /no/such/: No such file or directory"},
        {folder, folder + "/raw.jsonl", MAX_SET_ASIDE - 1000,
         "the long lines set aside at once would pass 256 MiB"},
    };
    const char *saved = std::getenv("TMPDIR");
    const std::string before = saved != nullptr ? saved : "";
    for (const auto &c : cases) {
        setenv("TMPDIR", c.tmpdir.c_str(), 1);
        testing::RawFile raw;
        Gathered g(raw.fd(), c.rawname);
        g.collector.places().held = c.held;
        g.collector.err("srun: launching StepId=7.0 on host n1, 1 tasks: 0\n");
        g.collector.out(labelled(0, longreport));
        g.collector.closeoutputs();
        ASSERT_EQ(g.entries.size(), 1u) << c.tmpdir;
        const Reading &r = g.entries[0].reading;
        if (c.lost.empty()) {
            EXPECT_TRUE(r.record) << r.fault;
            EXPECT_EQ(raw.text(), longreport + "\n");
            continue;
        }
        ASSERT_TRUE(r.raw) << r.fault;
        EXPECT_EQ(r.raw->kind, RawLine::Kind::noline);
        EXPECT_EQ(r.fault, "task 0: its line of " + std::to_string(longreport.size()) +
                               " bytes may be a report but could not be kept whole (" + c.lost +
                               ")");
        EXPECT_EQ(g.collector.places().held, c.held) << "what was set aside is given back";
    }
    if (saved != nullptr)
        setenv("TMPDIR", before.c_str(), 1);
    else
        unsetenv("TMPDIR");
}

// A task's standard error is passed on, its first MAX_PASSED lines, and
// then a count of the others.
TEST(FleetSrun, AFloodOfStandardErrorIsCounted)
{
    testing::RawFile raw;
    Gathered g(raw.fd());
    Collector &c = g.collector;
    c.err("srun: launching StepId=7.0 on host n1, 1 tasks: 0\n");
    for (std::size_t i = 0; i < MAX_PASSED + 5; i++)
        c.err("0: warning " + std::to_string(i) + "\n");
    c.closeoutputs();
    ASSERT_EQ(c.shown.size(), MAX_PASSED + 1);
    EXPECT_EQ(c.shown.front(), "n1: warning 0");
    EXPECT_EQ(c.shown.back(), "n1: 5 more lines on standard error, not shown");
}

// srun's own messages that repeat, as srun's of a thousand nodes do, reach
// standard error once each, then with how many more times they came and the
// nodes they named; every line of srun's standard error is in the file
// beside the raw file, which a run of no repeat never makes.
TEST(FleetSrun, SrunsRepeatedMessagesAreCollapsedAndKeptWhole)
{
    testing::TempDir dir;
    testing::RawFile raw;
    Gathered g(raw.fd());
    Collector &c = g.collector;
    c.keepstderr = dir.path() + "/raw.jsonl.stderr";
    std::string err;
    for (int t = 0; t < 12; t++)
        err += "srun: launching StepId=7.0 on host n" + std::to_string(t + 1) +
               ", 1 tasks: " + std::to_string(t) + "\n";
    err += "srun: error: Unexpected missing socket error\n";
    for (int t = 0; t < 12; t++)
        err += "srun: error: Task " + std::to_string(t) + " reported exit for a second time.\n";
    for (int i = 0; i < 500; i++)
        err += "srun: error: Unexpected missing socket error\n";
    err += "srun: error: n3: task 2: Exited with exit code 1\n";
    c.err(err);
    c.closeoutputs();
    const std::string file = c.keepstderr;
    EXPECT_EQ(c.stderrfile, file);
    EXPECT_EQ(c.collapsed, 511u);
    EXPECT_EQ(c.shown,
              (std::vector<std::string>{
                  "srun: error: Unexpected missing socket error",
                  "srun: error: Task 0 reported exit for a second time.",
                  "srun: error: n3: task 2: Exited with exit code 1",
                  "speedgauge-fleet: srun said it 11 more times: srun: error: Task 0 reported exit "
                  "for a second time. (of n1, n2, n3, n4, n5, n6, n7, n8 and others); every line "
                  "is in " +
                      file,
                  "speedgauge-fleet: srun said it 500 more times: srun: error: Unexpected missing "
                  "socket error; every line is in " +
                      file}));
    std::ifstream kept(file);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), err);

    // The step daemon's messages, which srun labels with each task, are
    // Slurm's too, and collapse over the nodes.
    testing::RawFile steps;
    Gathered stepd(steps.fd());
    std::string said;
    for (int t = 0; t < 3; t++)
        said += "srun: launching StepId=7.0 on host n" + std::to_string(t + 1) +
                ", 1 tasks: " + std::to_string(t) + "\n";
    for (int t = 0; t < 3; t++)
        said += std::to_string(t) + ": slurmstepd-n" + std::to_string(t + 1) +
                ": error: Munge encode failed\n";
    said += "1: the task's own line\n";
    stepd.collector.err(said);
    stepd.collector.closeoutputs();
    EXPECT_EQ(stepd.collector.shown,
              (std::vector<std::string>{
                  "n1: slurmstepd-n1: error: Munge encode failed", "n2: the task's own line",
                  "speedgauge-fleet: srun said it 2 more times: n1: slurmstepd-n1: error: Munge "
                  "encode failed (of n1, n2, n3)"}));

    // What another engine's client says of each task's job (qsub's warning
    // for each host) collapses the same, named by the tasks' nodes.
    testing::RawFile jobs;
    Gathered qsub(jobs.fd());
    qsub.collector.client = "qsub";
    qsub.collector.keepstderr = dir.path() + "/qsub.jsonl.stderr";
    for (int t = 0; t < 3; t++) {
        qsub.collector.news.nodes[t] = "ge" + std::to_string(t + 1);
        qsub.collector.clientsaid("warning: job " + std::to_string(20 + t) + " gets no project", t);
    }
    qsub.collector.closeoutputs();
    EXPECT_EQ(qsub.collector.shown,
              (std::vector<std::string>{
                  "warning: job 20 gets no project",
                  "speedgauge-fleet: qsub said it 2 more times: warning: job 20 gets no project "
                  "(of ge1, ge2, ge3); every line is in " +
                      qsub.collector.keepstderr}));

    // Messages past as many as are told apart: the first few passed on,
    // the others counted.
    testing::RawFile many;
    Gathered flood(many.fd());
    for (std::size_t i = 0; i < MAX_MESSAGES + MAX_PASSED + 7; i++)
        flood.collector.err("srun: error: message " + std::string(i + 1, 'x') + "\n");
    flood.collector.closeoutputs();
    ASSERT_EQ(flood.collector.shown.size(), MAX_MESSAGES + MAX_PASSED + 1);
    EXPECT_EQ(flood.collector.shown.back(),
              "speedgauge-fleet: srun said 7 more lines of other messages, not shown");

    // No repeat: every line passed on, and no file.
    testing::RawFile other;
    Gathered quiet(other.fd());
    quiet.collector.keepstderr = dir.path() + "/quiet.jsonl.stderr";
    quiet.collector.err("srun: error: one\nsrun: error: two\n");
    quiet.collector.closeoutputs();
    EXPECT_EQ(quiet.collector.shown.size(), 2u);
    EXPECT_FALSE(std::filesystem::exists(quiet.collector.keepstderr));
}

// srun's counts are taken only up to the tasks asked for: a stand-in srun
// that claims a billion nodes, or launches tasks never asked for, makes no
// entry for them.
TEST(FleetSrun, SrunsCountsAreTakenOnlyUpToTheTasksAskedFor)
{
    struct Case {
        std::string jobline;
        int nodecount;
        std::string nodelist;
    };
    const Case cases[] = {
        {"srun: jobid 42: nodes(999999999):`n[1-999999999]', cpu counts: 1(x999999999)\n", 2, ""},
        {"srun: jobid 42: nodes(2):`n[1-2]', cpu counts: 1(x2)\n", 2, "n[1-2]"},
        {"srun: jobid 42: nodes(1):`n1', cpu counts: 1\n", 1, "n1"},
    };
    for (const auto &c : cases) {
        testing::RawFile raw;
        Gathered g(raw.fd());
        g.collector.asked = 2;
        g.collector.err(c.jobline + "srun: launching StepId=42.0 on host n1, 1 tasks: 0-99999\n" +
                        "srun: error: n1: tasks 0-99999: Exited with exit code 1\n");
        EXPECT_EQ(g.collector.nodecount, c.nodecount) << c.jobline;
        EXPECT_EQ(g.collector.nodelist, c.nodelist) << c.jobline;
        EXPECT_EQ(g.collector.news.nodes.size(), 2u) << c.jobline;
        EXPECT_EQ(g.collector.news.ends.size(), 2u) << c.jobline;
    }
}

TEST(FleetSrun, TasksThatGaveNoLine)
{
    TaskNews news;
    news.lines = {{0, 1}, {2, 3}};
    news.nodes = {{0, "n1"}, {1, "n2"}, {2, "n3"}, {3, "n4"}};
    news.ends[1] = "Exited with exit code 1";
    news.said[1] = {"speedgauge-report: --copies: too many",
                    "Run 'speedgauge-report --help' for the usage."};
    news.said[3] = {"Segmentation fault"};
    const auto silent = silenttasks(5, news);
    ASSERT_EQ(silent.size(), 3u);
    EXPECT_EQ(silent[0].node, "n2");
    EXPECT_EQ(silent[0].task, 1);
    EXPECT_EQ(silent[0].why, "Exited with exit code 1; it said: speedgauge-report: "
                             "--copies: too many | Run 'speedgauge-report --help' for the "
                             "usage.");
    EXPECT_EQ(silent[1].node, "n4");
    EXPECT_EQ(silent[1].task, 3);
    EXPECT_EQ(silent[1].why, "srun did not say how it ended; it said: Segmentation fault");
    EXPECT_EQ(silent[2].node, "");
    EXPECT_EQ(silent[2].task, 4);

    // In the raw file, and read back, they are failures of their nodes.
    const Reading r = parseline(nolinetext(silent[0].node, 1, silent[0].why));
    EXPECT_FALSE(r.record);
    ASSERT_TRUE(r.raw);
    EXPECT_EQ(r.raw->kind, RawLine::Kind::noline);
    EXPECT_EQ(r.raw->node, "n2");
    EXPECT_EQ(r.raw->task, 1);
    EXPECT_EQ(r.fault, "task 1: " + silent[0].why);
    const Reading unnamed = parseline(nolinetext("", 4, "x"));
    ASSERT_TRUE(unnamed.raw);
    EXPECT_EQ(unnamed.raw->node, "");
    EXPECT_EQ(unnamed.fault, "task 4: x");
}

// Lines that come unlabelled, as a Grid Engine task's files give them, in
// chunks of any size, reach the raw file and the tasks' standard error as
// the same lines labelled by srun do: the lengths at and around a piece, a
// blank line, a report longer than what the collector keeps of a line, a
// last line with no newline.
TEST(FleetSrun, TheLabellerGivesTheCollectorWhatSrunWould)
{
    std::string longreport = testing::reportline({"n1", "M", 40000});
    longreport.insert(longreport.size() - 1,
                      ",\"pad\":\"" + std::string(MAX_KEPT_TEXT + PIECE, 'p') + "\"");
    std::vector<std::string> lines{"", "x", testing::reportline({"n1", "M", 41000}), longreport};
    for (const std::size_t n : {PIECE - 1, PIECE, PIECE + 1, 2 * PIECE, 3 * PIECE + 5})
        lines.push_back(std::string(n, 'a'));
    std::string text;
    std::string srunform;
    for (const std::string &line : lines) {
        text += line + "\n";
        srunform += labelled(2, line);
    }
    text += "no newline at the end";
    srunform += labelled(2, "no newline at the end");

    for (const std::size_t chunk : {std::size_t{1}, std::size_t{7}, PIECE, std::size_t{65536}}) {
        testing::RawFile byhand;
        testing::RawFile bylabeller;
        Gathered expected(byhand.fd());
        Gathered got(bylabeller.fd());
        expected.collector.out(srunform);
        expected.collector.err(labelled(2, "an error") + labelled(2, "cut"));
        Labeller out(2);
        Labeller err(2, true);
        for (std::size_t at = 0; at < text.size(); at += chunk)
            out.add(got.collector, std::string_view(text).substr(at, chunk));
        err.add(got.collector, "an error\ncu");
        err.add(got.collector, "t");
        out.end(got.collector);
        err.end(got.collector);
        expected.collector.closeoutputs();
        got.collector.closeoutputs();
        EXPECT_EQ(bylabeller.text(), byhand.text()) << "chunks of " << chunk;
        EXPECT_EQ(got.collector.news.said, expected.collector.news.said);
        EXPECT_EQ(got.collector.reported, (std::set<int>{2}));
        EXPECT_NE(bylabeller.text().find(longreport), std::string::npos);
    }
}

}  // namespace
}  // namespace speedgauge::fleet
