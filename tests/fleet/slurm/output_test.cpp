// What srun prints, read into the gathering: its labelled pieces joined
// again into each task's lines, and its own messages read for the job, the
// nodes and how the tasks ended.
#include <gtest/gtest.h>

#include <sstream>

#include "fleet/lines/parse.hpp"
#include "fleet/lines/rawform.hpp"
#include "fleet/slurm/output.hpp"
#include "rawfile.hpp"
#include "reportlines.hpp"

namespace speedgauge::fleet::slurm {
namespace {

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

// Read is srun's output read into a gathering of a raw file in memory.
struct Read {
    explicit Read(int tasks = 0)
        : gathering(
              raw.fd(), "raw.jsonl", [this](Entry &&e) { entries.push_back(std::move(e)); },
              "srun"),
          output(gathering)
    {
        gathering.tasks(tasks);
    }
    testing::RawFile raw;
    std::vector<Entry> entries;
    Gathering gathering;
    SrunOutput output;
};

// srun's labelled pieces and the same lines handed over as bytes give the
// same raw file, the same words of the task and the same reports: the
// lengths at and around a piece, a blank line, a report longer than what
// is kept of a line, another task's lines between its pieces, and a last
// line without a newline.
TEST(FleetSrun, ItsPiecesGiveWhatTheBytesGive)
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
        srunform += labelled(2, line) + "0: {\"other\":1}\n";
    }
    text += "no newline at the end";
    srunform += labelled(2, "no newline at the end");

    for (const std::size_t chunk : {std::size_t{1}, std::size_t{7}, PIECE, std::size_t{65536}}) {
        SCOPED_TRACE("chunks of " + std::to_string(chunk));
        Read bysrun(3);
        Read bybytes(3);
        for (std::size_t at = 0; at < srunform.size(); at += chunk)
            bysrun.output.out(std::string_view(srunform).substr(at, chunk));
        bysrun.output.err(labelled(2, "an error") + labelled(2, "cu"));
        bysrun.output.close();
        bysrun.gathering.closeoutputs();
        for (const std::string &line : lines) {
            bybytes.gathering.bytes(2, Output::out, line + "\n");
            bybytes.gathering.bytes(0, Output::out, "{\"other\":1}\n");
        }
        bybytes.gathering.bytes(2, Output::out, "no newline at the end");
        bybytes.gathering.bytes(2, Output::err, "an error\ncu\n");
        bybytes.gathering.closeoutputs();
        EXPECT_EQ(bysrun.raw.text(), bybytes.raw.text());
        EXPECT_EQ(bysrun.gathering.said(2), bybytes.gathering.said(2));
        EXPECT_EQ(bysrun.gathering.reported(), (std::set<int>{2}));
        EXPECT_NE(bysrun.raw.text().find(longreport), std::string::npos);
    }
}

// What srun prints for three tasks: a report from n1 longer than a piece, a
// stray line and then a report from n2, a task on n3 that fails without a
// line, fed in awkward chunks; the raw file keeps each report whole and the
// stray line tied to n2, and srun's words give the job, the nodes and how
// the tasks ended.
TEST(FleetSrun, ItsOutputTiesEachLineToItsNode)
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

    Read r(3);
    for (std::size_t at = 0; at < err.size(); at += 7)
        r.output.err(std::string_view(err).substr(at, 7));
    for (std::size_t at = 0; at < out.size(); at += 333)
        r.output.out(std::string_view(out).substr(at, 333));
    r.output.close();
    r.gathering.closeoutputs();

    const SrunState &s = r.output.state();
    EXPECT_EQ(s.job, 7);
    EXPECT_EQ(s.nodecount, 3);
    EXPECT_EQ(s.step, "7.0");
    for (int t = 0; t < 3; t++)
        EXPECT_EQ(r.gathering.nodeof(t), "n" + std::to_string(t + 1));
    EXPECT_EQ(s.ends,
              (std::map<int, std::string>{{0, "Completed"}, {2, "Exited with exit code 1"}}));
    EXPECT_EQ(r.gathering.said(2), (std::vector<std::string>{"cannot allocate", "\x1b[31mred"}));
    EXPECT_EQ(r.gathering.reported(), (std::set<int>{0, 1}));
    EXPECT_EQ(r.gathering.printedother(), std::set<int>{1});
    // Only srun's error and the task's lines are passed on, with its node,
    // the controls made visible.
    EXPECT_EQ(r.gathering.take(),
              (std::vector<std::string>{"n3: cannot allocate", "n3: \\x1b[31mred",
                                        "srun: error: n3: task 2: Exited with exit code 1"}));
    EXPECT_EQ(r.raw.text(),
              tasklinetext("n2", 1, stray) + "\n" + n2report + "\n" + n1report + "\n");
    ASSERT_EQ(r.entries.size(), 3u);
    EXPECT_EQ(r.entries[0].reading.raw->node, "n2");
    EXPECT_EQ(r.entries[0].reading.raw->task, 1);
    EXPECT_NE(r.entries[0].reading.fault.find("; it began: { not a report sss"), std::string::npos);
    EXPECT_EQ(r.entries[2].reading.record->node, "n1");
}

// srun's counts are taken only up to the tasks asked for: a stand-in srun
// that claims a billion nodes, or launches tasks never asked for, makes no
// entry for them.
TEST(FleetSrun, ItsCountsAreTakenOnlyUpToTheTasksAskedFor)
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
        Read r(2);
        r.output.err(c.jobline + "srun: launching StepId=42.0 on host n1, 1 tasks: 0-99999\n" +
                     "srun: error: n1: tasks 0-99999: Exited with exit code 1\n");
        EXPECT_EQ(r.output.state().nodecount, c.nodecount) << c.jobline;
        EXPECT_EQ(r.output.state().nodelist, c.nodelist) << c.jobline;
        EXPECT_EQ(r.gathering.nodeof(1), "n1") << c.jobline;
        EXPECT_EQ(r.gathering.nodeof(2), "") << c.jobline;
        EXPECT_EQ(r.output.state().ends.size(), 2u) << c.jobline;
    }
}

// srun's messages of a task collapse with its node; the step daemon's,
// which srun labels with the task, are what the task said.
TEST(FleetSrun, ItsMessagesNameTheirTasksNodes)
{
    Read r(3);
    std::string err;
    for (int t = 0; t < 3; t++)
        err += "srun: launching StepId=7.0 on host n" + std::to_string(t + 1) +
               ", 1 tasks: " + std::to_string(t) + "\n";
    for (int t = 0; t < 3; t++)
        err += "srun: error: Task " + std::to_string(t) + " reported exit for a second time.\n";
    err += "1: slurmstepd-n2: error: execve(): speedgauge-report: No such file or directory\n";
    err += "1: the task's own line\n";
    r.output.err(err);
    r.output.close();
    r.gathering.closeoutputs();
    EXPECT_EQ(r.gathering.said(1),
              (std::vector<std::string>{
                  "slurmstepd-n2: error: execve(): speedgauge-report: No such file or directory",
                  "the task's own line"}));
    EXPECT_EQ(r.gathering.take(),
              (std::vector<std::string>{
                  "srun: error: Task 0 reported exit for a second time.",
                  "n2: slurmstepd-n2: error: execve(): speedgauge-report: No such file or "
                  "directory",
                  "n2: the task's own line",
                  "speedgauge-fleet: srun said it 2 more times: srun: error: Task 0 reported exit "
                  "for a second time. (of n1, n2, n3)"}));
}

}  // namespace
}  // namespace speedgauge::fleet::slurm
