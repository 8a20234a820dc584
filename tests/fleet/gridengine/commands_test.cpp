// What the fleet reads of Grid Engine's clients, from their own listings,
// and the job it submits for a host.
#include <gtest/gtest.h>

#include "fleet/gridengine/commands.hpp"
#include "fleet/gridengine/launch.hpp"

namespace speedgauge::fleet::gridengine {
namespace {

// qstat -f of two queues: a host disabled, one unknown (its load "-NA-"),
// one in alarm and error, a name too long for its column, and the pending
// jobs' section after them.
constexpr const char *QSTAT_F =
    "queuename                      qtype resv/used/tot. load_avg arch          states\n"
    "---------------------------------------------------------------------------------\n"
    "all.q@ge1                      BIP   0/0/1          1.54     lx-amd64      \n"
    "---------------------------------------------------------------------------------\n"
    "all.q@ge2                      BIP   0/0/1          1.54     lx-amd64      d\n"
    "---------------------------------------------------------------------------------\n"
    "all.q@ge3                      BIP   0/0/1          -NA-     -NA-          au\n"
    "---------------------------------------------------------------------------------\n"
    "all.q@a-very-long-host-name.cluster.example BIP 0/1/8 0.01 lx-amd64 aE\n"
    "---------------------------------------------------------------------------------\n"
    "big.q@ge1                      BIP   0/0/1          1.54     lx-amd64      d\n"
    "\n"
    "############################################################################\n"
    " - PENDING JOBS - PENDING JOBS - PENDING JOBS - PENDING JOBS - PENDING JOBS\n"
    "############################################################################\n"
    "      2 0.00000 sgtest     root         qw    01/04/2027 11:38:52     1        \n";

// The listing is read for one queue at a time, and the queue name also picks the rows: big.q's ge1
// row and the pending jobs' section must add nothing to all.q's hosts.
TEST(FleetGridEngine, QueueHostsAndTheirStates)
{
    const std::vector<QueueHost> hosts = queuehosts(QSTAT_F, "all.q");
    // Four all.q rows stand in the listing; the count is asserted first because the indexing below
    // would run past a shorter vector.
    ASSERT_EQ(hosts.size(), 4u);
    EXPECT_EQ(hosts[0].host, "ge1");
    // This row ends after the arch column with nothing but spaces, so a missing states field has
    // to read as empty and not as the arch.
    EXPECT_EQ(hosts[0].states, "");
    EXPECT_EQ(hosts[1].states, "d");
    EXPECT_EQ(hosts[2].states, "au");
    // The long name pushes the later columns out of line with the header, so this row reads right
    // only if its fields are split at spaces and not cut at fixed offsets.
    EXPECT_EQ(hosts[3].host, "a-very-long-host-name.cluster.example");
    EXPECT_EQ(queuehosts(QSTAT_F, "big.q").size(), 1u);
    // "all" is merely the start of "all.q": a queue matches by its whole name up to the @, never
    // by a prefix.
    EXPECT_TRUE(queuehosts(QSTAT_F, "all").empty());

    // Each state letter becomes a word, joined by commas in the order of the letters. "AaE" gives
    // "alarm, error", since A and a share one word that is said once, and a letter with no known
    // word, as x, adds nothing.
    const struct {
        const char *states;
        const char *words;
    } cases[] = {{"", ""},
                 {"d", "disabled"},
                 {"au", "alarm, unknown"},
                 {"aE", "alarm, error"},
                 {"AaE", "alarm, error"},
                 {"S", "suspended by a subordinate"},
                 {"x", ""}};
    for (const auto &c : cases)
        EXPECT_EQ(statewords(c.states), c.words) << c.states;
}

TEST(FleetGridEngine, JobsTheirStatesAndWhyTheyWait)
{
    // A waiting job has no queue yet, so the rows of 22 and 23 have one field fewer than those of
    // 20 and 21. The state comes before that gap and stays the fifth field in all four.
    const std::string listing =
        "job-ID  prior   name       user         state submit/start at     queue       slots\n"
        "-------------------------------------------------------------------------------\n"
        "     20 0.50000 speedgauge root         r     01/04/2027 11:50:47 all.q@ge3   1\n"
        "     21 0.50000 speedgauge root         dr    01/04/2027 11:50:47 all.q@ge1   1\n"
        "     22 0.00000 speedgauge root         Eqw   01/04/2027 11:50:46             1\n"
        "     23 0.00000 speedgauge root         qw    01/04/2027 11:50:46             1\n";
    EXPECT_EQ(jobstates(listing),
              (std::map<long, std::string>{{20, "r"}, {21, "dr"}, {22, "Eqw"}, {23, "qw"}}));
    // An empty listing is no jobs, not an error.
    EXPECT_TRUE(jobstates("").empty());

    // The reasons run on over indented lines that carry no label of their own. Of the three, the
    // one about ge2 only says that the job did not ask for that queue (-q), so it is left out and
    // the other two are joined by "; ".
    const std::string detail =
        "job_number:                 3\n"
        "job_type:                   binary,noshell\n"
        "scheduling info:            queue instance \"all.q@ge3\" dropped because it is disabled\n"
        "                            cannot run in queue \"ge2\" because it is not contained in "
        "its hard queue list (-q)\n"
        "                            (-l exclusive=true) cannot run at host \"ge3\"\n";
    EXPECT_EQ(waitreason(detail), "queue instance \"all.q@ge3\" dropped because it is disabled; "
                                  "(-l exclusive=true) cannot run at host \"ge3\"");
    // A job in error gives its reason under another label, which is taken off together with its
    // number and the padding.
    EXPECT_EQ(waitreason("error reason    1:          can't chdir to /nowhere\n"),
              "can't chdir to /nowhere");
    EXPECT_EQ(waitreason("job_number: 3\n"), "");

    // The id is the number that the output starts with: an array job's "17.1-3:1" stops at the dot
    // and gives 17, while a sentence that holds a number further on gives no id at all.
    EXPECT_EQ(jobid("17\n"), 17);
    EXPECT_EQ(jobid("17.1-3:1\n"), 17);
    EXPECT_EQ(jobid("Your job 17 has been submitted\n"), std::nullopt);
}

TEST(FleetGridEngine, TheExclusiveResourceAndItsHosts)
{
    // The exclusive resource is found by its relop, EXCL, because a site may name it as it likes.
    // What comes back is the name column, "excl", not the shortcut "x".
    const std::string complexes =
        "#name               shortcut   type        relop requestable consumable default  urgency\n"
        "#-----------------------------------------------------------------------------------\n"
        "arch                a          RESTRING    ==    YES         NO         NONE     0\n"
        "h_rt                h_rt       TIME        <=    YES         NO         0:0:0    0\n"
        "excl                x          BOOL        EXCL  YES         YES        0        1000\n";
    EXPECT_EQ(exclusiveresource(complexes), "excl");
    EXPECT_EQ(exclusiveresource("arch a RESTRING == YES NO NONE 0\n"), "");

    // A resource line belongs to the host line above it. ge2 offers "exclusive", which begins with
    // "excl", so the name has to match up to the equals sign; ge3 has no resource line and is left
    // out too.
    const std::string qhost =
        "HOSTNAME                ARCH         NCPU NSOC NCOR NTHR  LOAD  MEMTOT  MEMUSE\n"
        "------------------------------------------------------------------------------\n"
        "global                  -               -    -    -    -     -       -       -\n"
        "ge1                     lx-amd64       15    1   15   15  0.60   23.5G  369.4M\n"
        "    Host Resource(s):      hc:excl=1.000000\n"
        "ge2                     lx-amd64       15    1   15   15  0.60   23.5G  367.4M\n"
        "    Host Resource(s):      hc:exclusive=1.000000\n"
        "ge3                     lx-amd64       15    1   15   15  0.60   23.5G  363.1M\n";
    EXPECT_EQ(exclusivehosts(qhost, "excl"), (std::set<std::string>{"ge1"}));
}

TEST(FleetGridEngine, HowAJobEnded)
{
    // An exit status above 128 is a signal's number plus 128, so 139 reads as signal 11. The
    // failed field goes before it: both records with status 137 are told by their failure, 37 as
    // the time limit and 100 by its own text, not as signal 9.
    const struct {
        const char *record;
        const char *said;
    } cases[] = {
        {"failed       0    \nexit_status  0\n", "Completed"},
        {"failed       0    \nexit_status  3\n", "Exited with exit code 3"},
        {"failed       0    \nexit_status  139\n", "Killed by signal 11"},
        {"failed       37  : qmaster enforced h_rt, h_cpu, or h_vmem limit\n"
         "exit_status  137                  (Killed)\n",
         "timed out after 5 min (Grid Engine's h_rt; qacct: qmaster enforced h_rt, h_cpu, or "
         "h_vmem limit)"},
        {"failed       100 : assumedly after job\nexit_status  137\n",
         "failed (100: assumedly after job)"},
        {"error: job id 14 not found\n", "Grid Engine did not say how it ended"},
    };
    // The 5 is the run's limit in minutes, which shows only in the words for a timeout.
    for (const auto &c : cases)
        EXPECT_EQ(endtext(accounted(c.record), 5), c.said) << c.record;
}

TEST(FleetGridEngine, AHostsJobRunsTheReportAsItIs)
{
    TaskJob job;
    job.queue = "all.q";
    job.host = "ge2";
    job.folder = "/shared/raw.jsonl.tasks";
    job.out = "/shared/raw.jsonl.tasks/ge2.out";
    job.err = "/shared/raw.jsonl.tasks/ge2.err";
    // In minutes, while h_rt is given in seconds: 15 * 60 = 900 below.
    job.timelimit = 15;
    job.report = "/opt/speedgauge/bin/speedgauge-report";
    // A shell would split or expand the last two; each must reach the report as one unchanged
    // argument.
    job.reportargs = {"--runs", "3", "a b; rm -rf /", "$HOME"};
    // The order matters: qsub takes its own options up to the command, and whatever follows the
    // report's path goes to the report, with --json ahead of the caller's arguments.
    const std::vector<std::string> plain{"qsub",
                                         "-terse",
                                         "-b",
                                         "y",
                                         "-shell",
                                         "no",
                                         "-N",
                                         "speedgauge",
                                         "-q",
                                         "all.q@ge2",
                                         "-wd",
                                         job.folder,
                                         "-o",
                                         job.out,
                                         "-e",
                                         job.err,
                                         "-l",
                                         "h_rt=900",
                                         job.report,
                                         "--json",
                                         "--runs",
                                         "3",
                                         "a b; rm -rf /",
                                         "$HOME"};
    EXPECT_EQ(qsubargv(job), plain);
    job.exclusive = "excl";
    std::vector<std::string> alone = plain;
    // Index 18 is the report's path, so the request lands just before it, after h_rt=900; any
    // later and it would be handed to the report instead of qsub.
    alone.insert(alone.begin() + 18, {"-l", "excl=true"});
    EXPECT_EQ(qsubargv(job), alone);
}

TEST(FleetGridEngine, AQmasterThatCannotBeReached)
{
    for (const char *error :
         {"error: commlib error: got select error (Connection refused)",
          "error: unable to contact qmaster using port 6444 on host \"gemaster\"",
          "qstat had no answer in time"})
        EXPECT_TRUE(unreachable(error)) << error;
    // A rejected job means that the qmaster did answer, so this is a refusal of the job and not a
    // lost connection.
    EXPECT_FALSE(unreachable("Unable to run job: Job was rejected because job requests unknown "
                             "queue \"nosuch.q\"."));
}

}  // namespace
}  // namespace speedgauge::fleet::gridengine
