// Watching the jobs of a run on Grid Engine, a job a host, to their end:
// submitting them, reading their files into the collector as they grow,
// their states every second, the --wait bound, the stops, the accounting
// of each job's end, and a watchdog that deletes them should this program
// be killed.
#ifndef SPEEDGAUGE_FLEET_GRIDENGINE_WATCH_HPP
#define SPEEDGAUGE_FLEET_GRIDENGINE_WATCH_HPP

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "fleet/engine/engine.hpp"

namespace speedgauge::fleet::ge {

using Clock = std::chrono::steady_clock;

// A task: the job of one host, and what has been read of its files.
struct Task {
    std::string host;
    std::string out;
    std::string err;
    std::string exclusive;  // the resource that gives the job its host alone, "" for none
    std::optional<long> job;
    bool started = false;  // Grid Engine has run it
    bool ended = false;    // it has left qstat, and is accounted or given up
    bool deleted = false;  // the fleet deleted it (a stop, the wait, an error state)
    Clock::time_point submitted{};
    Clock::time_point startedat{};
    std::optional<Clock::time_point> leftat;  // when it left qstat
    // How much of each file, output and error, has been read, and its
    // lines handed on.
    off_t read[2] = {0, 0};
    Labeller labels[2];
    bool seen[2] = {false, false};  // the file has been there
    bool done = false;              // both files have been read to their end
};

// runjobs submits the job of each task, in turn, to queue, watches them to
// their end and says how the run ended: a stop (SIGINT, SIGTERM, SIGHUP)
// deletes the jobs still there and waits at most 15 s for them to leave; a
// job not started within --wait is deleted and its task named as never
// started; a qmaster that cannot be reached is asked again for 60 s, then
// the run ends with the jobs that may still be there named. The tasks'
// hosts are the collector's nodes.
Ending runjobs(std::vector<Task> &tasks, const std::string &queue, Collector &collector,
               const RunOptions &options, const RunRequest &request);

}  // namespace speedgauge::fleet::ge

#endif
