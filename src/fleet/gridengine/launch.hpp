// The job that runs speedgauge-report on one host, and its number as qsub
// gives it.
#ifndef SPEEDGAUGE_FLEET_GRIDENGINE_LAUNCH_HPP
#define SPEEDGAUGE_FLEET_GRIDENGINE_LAUNCH_HPP

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace speedgauge::fleet::gridengine {

// qsubargv is the job of one host's task: the report program run directly,
// not by a shell, so that no option is read twice; on queue@host, in the
// folder of the tasks' files (a home that is not there fails no job), its
// output and error in files of their own, within h_rt of the time limit,
// and, where the cluster defines an exclusive resource, alone on the host.
struct TaskJob {
    std::string queue;
    std::string host;
    std::string folder;  // the folder of the tasks' files, where the job runs
    std::string out;     // the files the task's output and error go to
    std::string err;
    int timelimit = 0;      // minutes
    std::string exclusive;  // the exclusive resource's name, "" for none
    std::string report;
    std::vector<std::string> reportargs;
};
std::vector<std::string> qsubargv(const TaskJob &job);

// jobid reads what qsub -terse prints: the job's number.
std::optional<long> jobid(std::string_view out);

}  // namespace speedgauge::fleet::gridengine

#endif
