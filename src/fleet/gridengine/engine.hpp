// The Grid Engine engine: a job of its own for each host, pinned to the
// host's queue instance, whose output and error files, in a folder beside
// the raw file that the hosts share, are read as they grow and handed to
// the gathering as the host's task's bytes.
#ifndef SPEEDGAUGE_FLEET_GRIDENGINE_ENGINE_HPP
#define SPEEDGAUGE_FLEET_GRIDENGINE_ENGINE_HPP

#include <string>
#include <vector>

#include "fleet/engine/engine.hpp"

namespace speedgauge::fleet::gridengine {

// Options are the values of the Grid Engine engine's own options of run:
// the queue, Grid Engine's own set-up's by default, and the hosts named.
struct Options {
    std::string queue = "all.q";
    std::vector<std::string> hosts;
};

// kind is the Grid Engine engine's row of the engines' table.
EngineKind kind();

}  // namespace speedgauge::fleet::gridengine

#endif
