// The SSH engine: hosts that no scheduler runs, each reached with the
// system's OpenSSH client as the user has it set up, at most a fanout of
// them at once; the report runs on each host under the program of
// launch.hpp, which ends it there when the run ends it, the connection
// goes, or the time limit comes.
#ifndef SPEEDGAUGE_FLEET_SSH_ENGINE_HPP
#define SPEEDGAUGE_FLEET_SSH_ENGINE_HPP

#include <string>
#include <vector>

#include "fleet/engine/engine.hpp"

namespace speedgauge::fleet::ssh {

// FANOUT is how many hosts are reached at once by default, as a parallel
// shell does.
constexpr int FANOUT = 32;

// Options are the values of the SSH engine's own options of run.
struct Options {
    std::vector<std::string> hosts;  // node sets
    std::string hostfile;
    int fanout = FANOUT;
    std::string config;  // ssh -F
    bool copy = false;   // --copy-report
};

// kind is the SSH engine's row of the engines' table.
EngineKind kind();

}  // namespace speedgauge::fleet::ssh

#endif
