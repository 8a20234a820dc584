// The Grid Engine commands, and their answers read: the hosts of a queue
// and their states (qstat -f), the states of the run's jobs (qstat), why a
// job waits (qstat -j), how a job ended (qacct), a delete (qdel), and the
// cluster's exclusive resource (qconf, qhost); the job itself is
// launch's. Each command runs within a bound, and a stop told to
// also.stops cuts it short; a qmaster that cannot be reached is told apart
// from a job that is not there.
#ifndef SPEEDGAUGE_FLEET_GRIDENGINE_COMMANDS_HPP
#define SPEEDGAUGE_FLEET_GRIDENGINE_COMMANDS_HPP

#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "process/child.hpp"

namespace speedgauge::fleet::gridengine {

// ASK_BOUND is how long a question to the qmaster may take; one that answers
// takes a fraction of a second.
constexpr auto ASK_BOUND = std::chrono::seconds(15);

// A queue instance, QUEUE@HOST, as qstat -f shows it.
struct QueueHost {
    std::string host;
    std::string states;  // qstat's letters: "" for none, "d", "au"...
};

// queuehosts reads qstat -f's listing of the queue instances (only those of
// queue, each host once, in order).
std::vector<QueueHost> queuehosts(std::string_view listing, const std::string &queue);

// statewords names the states that keep a queue instance from running a
// job ("alarm", "disabled", "unknown"...), "" when none does.
std::string statewords(std::string_view states);

// Asked is the answer to a question: ok, or fault in the client's words
// (the first line of its standard error, or that it had no answer in time);
// unreachable tells that the fault is a qmaster that cannot be reached,
// interrupted that a stop cut the question short.
struct Asked {
    bool ok = false;
    std::string out;
    std::string error;  // the first line of its standard error, whatever the end
    std::string fault;
    bool unreachable = false;
    bool interrupted = false;
};

Asked ask(const std::vector<std::string> &argv, const process::Also &also = {},
          std::chrono::steady_clock::duration bound = ASK_BOUND);

// unreachable tells whether a client's error says that the qmaster could
// not be reached.
bool unreachable(std::string_view error);

// jobstates reads qstat's listing of jobs: each job's state ("qw", "r",
// "Eqw", "dr"...), by number.
std::map<long, std::string> jobstates(std::string_view listing);

// waitreason is the scheduling information (or the error reason) qstat -j
// gives of a job, on one line; "" for none.
std::string waitreason(std::string_view detail);

// exclusiveresource is the name of a complex of relation EXCL that qconf
// -sc lists, "" for none.
std::string exclusiveresource(std::string_view complexes);

// exclusivehosts are the hosts qhost -F NAME lists with the resource NAME
// (its "hc:NAME=..." line under the host's).
std::set<std::string> exclusivehosts(std::string_view listing, const std::string &name);

// How a job ended, as qacct -j tells it.
struct Accounted {
    bool known = false;
    int exitstatus = 0;
    int failed = 0;          // Grid Engine's failure code, 0 for none
    std::string failedtext;  // its words
};
Accounted accounted(std::string_view record);

// endtext says how a task ended: "Exited with exit code 3", "timed out after
// 5 min (Grid Engine's h_rt)", "failed: ...".
std::string endtext(const Accounted &a, int timelimit);

}  // namespace speedgauge::fleet::gridengine

#endif
