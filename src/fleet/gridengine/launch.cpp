/*
 * Builds the qsub command that submits one host's report job, and reads the job's number back from
 * what qsub prints.
 */
#include "fleet/gridengine/launch.hpp"

#include "common/lines.hpp"
#include "common/numbers.hpp"

namespace speedgauge::fleet::gridengine {

std::vector<std::string> qsubargv(const TaskJob &job)
{
    // With -terse qsub prints the job's number alone, which jobid relies on. The limit is in
    // minutes and h_rt in seconds, so 10 becomes h_rt=600.
    std::vector<std::string> argv{"qsub",   "-terse",
                                  "-b",     "y",
                                  "-shell", "no",
                                  "-N",     "speedgauge",
                                  "-q",     job.queue + "@" + job.host,
                                  "-wd",    job.folder,
                                  "-o",     job.out,
                                  "-e",     job.err,
                                  "-l",     "h_rt=" + std::to_string(job.timelimit * 60)};
    if (!job.exclusive.empty()) {
        argv.emplace_back("-l");
        argv.push_back(job.exclusive + "=true");
    }
    // qsub takes its own options only before the command, so the exclusive resource must be added
    // above this.
    argv.push_back(job.report);
    argv.emplace_back("--json");
    argv.insert(argv.end(), job.reportargs.begin(), job.reportargs.end());
    return argv;
}

std::optional<long> jobid(std::string_view out)
{
    // With no dot, find gives npos and the whole text is read.
    const std::string_view text = trimmed(out);
    // An array job's number comes as "5.1-3:1".
    const auto n = wholedecimal(text.substr(0, text.find('.')), 999999999999);
    return n ? std::optional<long>(static_cast<long>(*n)) : std::nullopt;
}

}  // namespace speedgauge::fleet::gridengine
