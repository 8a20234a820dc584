// What is said of a run's end, and its status, from the outcome alone: the
// words of an engine that runs every task as one unit (srun's job, or a
// step of the user's allocation) and of one that runs a job a task.
#include <gtest/gtest.h>

#include <functional>

#include "fleet/run/outcome.hpp"

namespace speedgauge::fleet {
namespace {

// Builds a RunOutcome by hand for each row, passes it to words(), status() and summarized(), and
// compares the results with the row's expected lines and exit status; no engine or loop runs here.
// A row's set function changes a default outcome, and its Naming supplies the nouns and verbs of
// the sentences. The text LAST stands for the closing words a caller hands to words(), so the rows
// also fix where these land: joined to the first line after a stop, on a line of their own after
// the other ends.
const Naming JOB{"srun", "Slurm", "the controller", "job", "cancel", "cancelled", true};
// The eighth field is text put straight after the verb, as in "step 8.1 of job 8 is cancelled, the
// allocation kept". It also follows "srun is stopped" when no step was named.
const Naming STEP{"srun",      "Slurm", "the controller",       "step", "cancel",
                  "cancelled", true,    ", the allocation kept"};
// False in the seventh field means a job for each task, so the words count jobs or list their ids
// instead of naming one unit.
const Naming HOSTS{"qsub", "Grid Engine", "the qmaster", "job", "delete", "deleted", false};

struct Said {
    const char *name;
    const Naming &naming;
    // Sets just the fields that matter to the row; the others keep their defaults.
    std::function<void(RunOutcome &)> set;
    // Compared whole, so an extra, missing or reordered line fails the row.
    std::vector<std::string> lines;
    int status;
};

TEST(FleetRunOutcome, TheWordsAndTheStatusOfEachEnd)
{
    using How = RunOutcome::How;
    using State = Left::State;
    const auto stopped = [](RunOutcome &o, int signo) {
        o.how = How::stopped;
        o.signal = signo;
    };
    // hadunit decides the wording: with it a stop says "job 42 is cancelled", without it that srun
    // is stopped.
    const auto unit = [](RunOutcome &o, const char *named) {
        o.named = named;
        o.hadunit = true;
    };
    // Fills what may remain after the end, apart from o.named; rows add unreachable, plural or
    // stilllisted themselves.
    const auto left = [](RunOutcome &o, State state, const char *named, const char *byhand) {
        o.left.state = state;
        o.left.named = named;
        o.left.byhand = byhand;
    };
    // The set functions capture the helpers above by reference, so they must be called while this
    // function's locals live, as the loop below does.
    const Said cases[] = {
        {"a stop before srun named a job",
         JOB,
         [&](RunOutcome &o) { stopped(o, 15); },
         {"stopped by signal 15; srun is stopped before Slurm gave it a job; LAST"},
         128 + 15},
        {"a stop that cancelled the job",
         JOB,
         [&](RunOutcome &o) {
             stopped(o, 15);
             unit(o, "job 42");
         },
         {"stopped by signal 15; job 42 is cancelled; LAST"},
         128 + 15},
        {"a stop of a step",
         STEP,
         [&](RunOutcome &o) {
             stopped(o, 2);
             unit(o, "step 8.1 of job 8");
         },
         {"stopped by signal 2; step 8.1 of job 8 is cancelled, the allocation kept; LAST"},
         128 + 2},
        {"a stop, the controller away",
         JOB,
         [&](RunOutcome &o) {
             stopped(o, 15);
             unit(o, "job 42");
             // With the state unknown, the first line no longer claims that job 42 is cancelled,
             // though hadunit is set; a second line gives the command to run by hand.
             left(o, State::unknown, "job 42", "scancel 42");
             o.left.unreachable = "connect failure";
         },
         {"stopped by signal 15; srun is stopped; LAST",
          "the controller cannot be reached (connect failure): job 42 may still be there; cancel "
          "it with 'scancel 42' once the controller answers"},
         128 + 15},
        {"a stop of jobs a host",
         HOSTS,
         [&](RunOutcome &o) {
             stopped(o, 15);
             o.endedids = {"22", "23"};
         },
         {"stopped by signal 15; the jobs left are deleted (22 23); LAST"},
         128 + 15},
        {"a stop once every job had gone",
         HOSTS,
         [&](RunOutcome &o) { stopped(o, 1); },
         {"stopped by signal 1; no job of the run was left; LAST"},
         128 + 1},
        {"a stop whose delete is not seen",
         HOSTS,
         [&](RunOutcome &o) {
             stopped(o, 15);
             o.endedids = {"22", "23"};
             left(o, State::unknown, "jobs 22 23", "qdel 22 23");
             // plural turns "it" into "them", and stilllisted replaces the "cannot be reached"
             // wording.
             o.left.plural = true;
             o.left.stilllisted = true;
         },
         {"stopped by signal 15; LAST",
          "Grid Engine still lists them after a delete: jobs 22 23 may still be there; delete "
          "them with 'qdel 22 23' once the qmaster answers"},
         128 + 15},
        {"--wait passed",
         JOB,
         [&](RunOutcome &o) {
             o.how = How::waitedout;
             unit(o, "job 42");
             o.waitminutes = 0.05;
             // The count does not show for a single unit, which is named instead; for a job a task
             // it does, as "1 job" further down.
             o.waitedout = 3;
             o.reason = "Resources";
             o.unavailable = "unavailable: n2 down (test)";
         },
         {"gave up after waiting 0.05 min for job 42 (Resources); it is cancelled; unavailable: n2 "
          "down (test)",
          "LAST"},
         1},
        {"--wait passed before srun named a job",
         JOB,
         [&](RunOutcome &o) {
             o.how = How::waitedout;
             // Neither hadunit nor a reason is set, so the parentheses say that srun named no job.
             o.named = "the job";
             o.waitminutes = 0.004;
         },
         {"gave up after waiting 0.004 min for the job (srun named no job); srun is stopped",
          "LAST"},
         1},
        {"--wait passed for a step",
         STEP,
         [&](RunOutcome &o) {
             o.how = How::waitedout;
             o.named = "a step of job 8";
             o.waitminutes = 0.05;
             o.reason = "Requested nodes are busy";
         },
         {"gave up after waiting 0.05 min for a step of job 8 (Requested nodes are busy); srun is "
          "stopped, the allocation kept",
          "LAST"},
         1},
        {"--wait passed for one host of two",
         HOSTS,
         [&](RunOutcome &o) {
             o.waitminutes = 0.05;
             // how keeps its default here: the count alone brings the "gave up" line and status 1.
             o.waitedout = 1;
         },
         {"gave up after waiting 0.05 min for 1 job to start; it is deleted", "LAST"},
         1},
        {"a request that can never run",
         JOB,
         [&](RunOutcome &o) {
             o.how = How::never;
             unit(o, "job 42");
             o.never = 2;
             o.reason = "PartitionConfig";
         },
         {"Slurm can never run this request (job 42 pending: PartitionConfig); it is cancelled",
          "LAST"},
         1},
        {"a submission that failed",
         HOSTS,
         [&](RunOutcome &o) {
             o.how = How::notstarted;
             o.fault = "qsub could not submit the job of ge2 (denied)";
             // The same ids that a stop lists as "the jobs left" are "the jobs submitted" after a
             // failed start.
             o.endedids = {"22"};
         },
         {"qsub could not submit the job of ge2 (denied); the jobs submitted are deleted (22)",
          "LAST"},
         1},
        {"a qmaster away for good",
         HOSTS,
         [&](RunOutcome &o) {
             o.gaveupafter = 60;
             o.gaveup = "unable to contact qmaster";
             left(o, State::unknown, "job 22", "qdel 22");
         },
         {"LAST", "the qmaster could not be reached for 60 s (unable to contact qmaster): job 22 "
                  "may still be there; delete it with 'qdel 22' once it answers"},
         1},
        {"a job left after its tasks",
         JOB,
         [&](RunOutcome &o) { left(o, State::ended, "job 42", "scancel 42"); },
         {"LAST", "job 42 was still there after the tasks ended: it is cancelled"},
         0},
        {"srun failed",
         JOB,
         [&](RunOutcome &o) {
             o.how = How::failed;
             o.fault = "srun failed (status 1): error: Invalid account";
         },
         {"srun failed (status 1): error: Invalid account", "LAST"},
         1},
        {"a good day", JOB, [](RunOutcome &) {}, {"LAST"}, 0},
    };
    for (const Said &c : cases) {
        // A fresh outcome for each row, so no field carries over from the one before.
        RunOutcome o;
        c.set(o);
        EXPECT_EQ(words(o, c.naming, "LAST"), c.lines) << c.name;
        EXPECT_EQ(status(o).status, c.status) << c.name;
        // Summarizing hangs on how alone, not on the status: a row may end with status 1 and still
        // be held to this.
        EXPECT_EQ(summarized(o), o.how == RunOutcome::How::ran) << c.name;
    }
}

}  // namespace
}  // namespace speedgauge::fleet
