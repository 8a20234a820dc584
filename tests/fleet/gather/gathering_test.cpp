// The gathering of the tasks' bytes into the raw file and what is known of
// each task, whichever engine hands them over.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "fleet/gather/gathering.hpp"
#include "fleet/lines/parse.hpp"
#include "fleet/lines/rawform.hpp"
#include "rawfile.hpp"
#include "reportlines.hpp"
#include "support/tempdir.hpp"

namespace speedgauge::fleet {
namespace {

// Gathered is a Gathering with the entries it hands on.
struct Gathered {
    explicit Gathered(int fd, const std::string &rawname = "raw.jsonl")
        : gathering(
              fd, rawname, [this](Entry &&e) { entries.push_back(std::move(e)); }, "srun")
    {
    }
    std::vector<Entry> entries;
    Gathering gathering;
};

// The same bytes give the same raw file and the same words of each task,
// however they are cut: the lengths at and around what a line keeps, a
// blank line, a line ended by a carriage return, a report longer than what
// is kept of a line, two tasks' lines between each other's pieces, and a
// last line with no newline, which the end of the outputs ends.
TEST(FleetGathering, ATasksLinesComeTogetherHoweverTheBytesAreCut)
{
    std::string longreport = testing::reportline({"n1", "M", 40000});
    longreport.insert(longreport.size() - 1,
                      ",\"pad\":\"" + std::string(MAX_KEPT_TEXT + 1000, 'p') + "\"");
    std::vector<std::string> lines{
        "", "x", "carriage\r", testing::reportline({"n1", "M", 41000}), longreport, "{ stray"};
    for (const std::size_t n : {MAX_KEPT_TEXT - 1, MAX_KEPT_TEXT, MAX_KEPT_TEXT + 1})
        lines.push_back(std::string(n, 'a'));
    std::string out;
    for (const std::string &line : lines)
        out += line + "\n";
    out += "no newline at the end";
    const std::string err = "an error\n" + std::string(3 * MAX_ERROR_TEXT, 'e') + "\ncut";

    std::string first;
    std::vector<std::string> firstsaid;
    for (const std::size_t chunk :
         {std::size_t{1}, std::size_t{7}, std::size_t{1024}, std::size_t{65536}, out.size()}) {
        SCOPED_TRACE("chunks of " + std::to_string(chunk));
        testing::RawFile raw;
        Gathered g(raw.fd());
        Gathering &c = g.gathering;
        c.tasks(2);
        c.node(0, "n1");
        c.node(1, "n2");
        c.bytes(1, Output::out, "{\"other\":1}\n");
        for (std::size_t at = 0; at < std::max(out.size(), err.size()); at += chunk) {
            if (at < out.size())
                c.bytes(0, Output::out, std::string_view(out).substr(at, chunk));
            if (at < err.size())
                c.bytes(0, Output::err, std::string_view(err).substr(at, chunk));
        }
        c.bytes(7, Output::out, "not a task of the run\n");
        c.closeoutputs();
        const std::string text = raw.text();
        EXPECT_NE(text.find(longreport + "\n"), std::string::npos);
        EXPECT_EQ(c.reported(), std::set<int>{0});
        EXPECT_EQ(c.printedother(), (std::set<int>{0, 1}));
        EXPECT_EQ(text.find("not a task"), std::string::npos);
        EXPECT_EQ(c.said(0).size(), MAX_SAID);
        EXPECT_EQ(c.said(0)[1], std::string(MAX_ERROR_TEXT, 'e') + "...");
        if (first.empty()) {
            first = text;
            firstsaid = c.said(0);
            // Blank lines are no lines; the carriage return is taken off.
            EXPECT_EQ(c.lines(0), static_cast<int>(lines.size()));
            EXPECT_NE(text.find(tasklinetext("n1", 0, "carriage") + "\n"), std::string::npos);
            // The last line, which no newline ended, is one past those listed.
            EXPECT_NE(text.find(morelinestext("n1", 0, 4) + "\n"), std::string::npos);
        }
        EXPECT_TRUE(text == first) << "the raw file differs";
        EXPECT_EQ(c.said(0), firstsaid);
    }
}

// Whatever a task prints, the gathering keeps a bounded amount of it: the
// first MAX_LISTED lines that are no report and a count of the others, one
// line however long it grows (its start in the raw form), and every report,
// a long one set aside whole and written as it came.
TEST(FleetGathering, WhatATaskPrintsIsKeptWithinABound)
{
    std::string longreport = testing::reportline({"n3", "M", 40000});
    std::string pad = "1";
    for (int i = 0; i < 100000; i++)
        pad += ",1";
    longreport.insert(longreport.size() - 1, ",\"pad\":[" + pad + "]");
    ASSERT_GT(longreport.size(), MAX_KEPT_TEXT);
    testing::RawFile raw;
    Gathered g(raw.fd());
    Gathering &c = g.gathering;
    for (int t = 0; t < 4; t++)
        c.node(t, "n" + std::to_string(t + 1));
    for (int i = 0; i < 1000; i++) {
        c.bytes(0, Output::out, "debug: looping\n");
        c.bytes(1, Output::out, "debug: looping\n");
    }
    c.bytes(2, Output::out, longreport + "\n");
    // Task 3 ends in the middle of a line of 1 MB.
    const std::string endless(1024, 'x');
    for (int i = 0; i < 1024; i++)
        c.bytes(3, Output::out, endless);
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
    EXPECT_EQ(c.reported(), std::set<int>{2});
    EXPECT_EQ(c.printedother(), (std::set<int>{0, 1, 3}));

    // The raw file reads back as the run read it.
    std::istringstream back(text);
    const auto again = readentries(back, "raw.jsonl");
    ASSERT_EQ(again.size(), g.entries.size());
    for (std::size_t i = 0; i < again.size(); i++) {
        EXPECT_EQ(again[i].reading.fault, g.entries[i].reading.fault);
        EXPECT_EQ(again[i].reading.record.has_value(), g.entries[i].reading.record.has_value());
    }
}

// A long report is set aside in TMPDIR, else in the raw file's folder;
// when neither can take it, or the long lines set aside at once would pass
// their bound, it is named for why, not read as a line that is no report.
TEST(FleetGathering, ALongReportIsKeptWhenTMPDIRFails)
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
        g.gathering.places().held = c.held;
        g.gathering.bytes(0, Output::out, longreport + "\n");
        g.gathering.closeoutputs();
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
        EXPECT_EQ(g.gathering.places().held, c.held) << "what was set aside is given back";
    }
    if (saved != nullptr)
        setenv("TMPDIR", before.c_str(), 1);
    else
        unsetenv("TMPDIR");
}

// A task's standard error is passed on, its first MAX_PASSED lines with its
// node, and then a count of the others.
TEST(FleetGathering, AFloodOfStandardErrorIsCounted)
{
    testing::RawFile raw;
    Gathered g(raw.fd());
    Gathering &c = g.gathering;
    c.node(0, "n1");
    for (std::size_t i = 0; i < MAX_PASSED + 5; i++)
        c.bytes(0, Output::err, "warning " + std::to_string(i) + "\n");
    c.bytes(1, Output::err, "\x1b[31mred\n");
    c.closeoutputs();
    const std::vector<std::string> shown = c.take();
    ASSERT_EQ(shown.size(), MAX_PASSED + 2);
    EXPECT_EQ(shown.front(), "n1: warning 0");
    EXPECT_EQ(shown[MAX_PASSED], "task 1: \\x1b[31mred");
    EXPECT_EQ(shown.back(), "n1: 5 more lines on standard error, not shown");
}

// The client's own messages that repeat, as srun's of a thousand nodes do,
// reach standard error once each, then with how many more times they came
// and the nodes they named; every line of the client's and of the tasks'
// standard error is in the file beside the raw file, the tasks' named by
// their nodes, which a run of no repeat never makes.
TEST(FleetGathering, RepeatedMessagesAreCollapsedAndKeptWhole)
{
    testing::TempDir dir;
    testing::RawFile raw;
    Gathered g(raw.fd());
    Gathering &c = g.gathering;
    const std::string file = dir.path() + "/raw.jsonl.stderr";
    c.keepstderr(file);
    for (int t = 0; t < 12; t++)
        c.node(t, "n" + std::to_string(t + 1));
    std::string kept;
    const auto said = [&](const std::string &line, Gathering::Said how, std::optional<int> task) {
        c.clientsaid(line, how, task);
        kept += line + "\n";
    };
    said("srun: launching StepId=7.0 on host n1, 1 tasks: 0", Gathering::Said::kept, {});
    said("srun: error: Unexpected missing socket error", Gathering::Said::collapsed, {});
    for (int t = 0; t < 12; t++)
        said("srun: error: Task " + std::to_string(t) + " reported exit for a second time.",
             Gathering::Said::collapsed, t);
    for (int i = 0; i < 500; i++)
        said("srun: error: Unexpected missing socket error", Gathering::Said::collapsed, {});
    said("srun: error: n3: task 2: Exited with exit code 1", Gathering::Said::shown, {});
    c.bytes(2, Output::err, "cannot allocate\n");
    kept += "n3: cannot allocate\n";
    // What the scheduler says of a task is what it said, and collapses
    // over the nodes.
    for (int t = 0; t < 3; t++) {
        c.tasksaid(t, "slurmstepd-n" + std::to_string(t + 1) + ": error: Munge encode failed");
        kept += "n" + std::to_string(t + 1) + ": slurmstepd-n" + std::to_string(t + 1) +
                ": error: Munge encode failed\n";
    }
    c.closeoutputs();
    EXPECT_EQ(c.stderrfile(), file);
    EXPECT_EQ(c.collapsed(), 513u);
    EXPECT_EQ(c.said(1), std::vector<std::string>{"slurmstepd-n2: error: Munge encode failed"});
    EXPECT_EQ(c.take(),
              (std::vector<std::string>{
                  "srun: error: Unexpected missing socket error",
                  "srun: error: Task 0 reported exit for a second time.",
                  "srun: error: n3: task 2: Exited with exit code 1", "n3: cannot allocate",
                  "n1: slurmstepd-n1: error: Munge encode failed",
                  "speedgauge-fleet: srun said it 2 more times: n1: slurmstepd-n1: error: Munge "
                  "encode failed (of n1, n2, n3); every line is in " +
                      file,
                  "speedgauge-fleet: srun said it 11 more times: srun: error: Task 0 reported exit "
                  "for a second time. (of n1, n2, n3, n4, n5, n6, n7, n8 and others); every line "
                  "is in " +
                      file,
                  "speedgauge-fleet: srun said it 500 more times: srun: error: Unexpected missing "
                  "socket error; every line is in " +
                      file}));
    std::ifstream in(file);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), kept);

    // Messages past as many as are told apart: the first few passed on,
    // the others counted.
    testing::RawFile many;
    Gathered flood(many.fd());
    for (std::size_t i = 0; i < MAX_MESSAGES + MAX_PASSED + 7; i++)
        flood.gathering.clientsaid("srun: error: message " + std::string(i + 1, 'x'));
    flood.gathering.closeoutputs();
    const std::vector<std::string> shown = flood.gathering.take();
    ASSERT_EQ(shown.size(), MAX_MESSAGES + MAX_PASSED + 1);
    EXPECT_EQ(shown.back(),
              "speedgauge-fleet: srun said 7 more lines of other messages, not shown");

    // No repeat: every line passed on, and no file.
    testing::RawFile other;
    Gathered quiet(other.fd());
    quiet.gathering.keepstderr(dir.path() + "/quiet.jsonl.stderr");
    quiet.gathering.clientsaid("srun: error: one");
    quiet.gathering.clientsaid("srun: error: two");
    quiet.gathering.closeoutputs();
    EXPECT_EQ(quiet.gathering.take().size(), 2u);
    EXPECT_FALSE(std::filesystem::exists(dir.path() + "/quiet.jsonl.stderr"));
}

}  // namespace
}  // namespace speedgauge::fleet
