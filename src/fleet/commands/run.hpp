// run: speedgauge-report on every node through an engine (engines.hpp), the
// lines kept in a raw file as they come, and the summary of them.
#ifndef SPEEDGAUGE_FLEET_COMMANDS_RUN_HPP
#define SPEEDGAUGE_FLEET_COMMANDS_RUN_HPP

#include <string>

#include "fleet/commands/commands.hpp"
#include "fleet/engine/engine.hpp"
#include "process/stops.hpp"

namespace speedgauge::fleet {

// RunCommand is what run was asked: the engine by name ("" for the one
// whose job this program runs in), its options' values, what every engine
// is asked alike, and the raw file.
struct RunCommand {
    std::string scheduler;
    EngineArgs engineargs;
    RunRequest request;
    std::string output;
};

stops::Outcome runcommand(RunCommand run, const SummaryOptions &summary);

}  // namespace speedgauge::fleet

#endif
