// The Slurm engine: srun over the nodes, one task a node, inside the user's
// allocation as a step of it, or as a job of its own.
#ifndef SPEEDGAUGE_FLEET_SLURM_ENGINE_HPP
#define SPEEDGAUGE_FLEET_SLURM_ENGINE_HPP

#include <optional>
#include <string>

#include "fleet/engine/engine.hpp"

namespace speedgauge::fleet::slurm {

// Options are the values of the Slurm engine's own options of run.
struct Options {
    std::optional<std::string> partition;
    std::optional<std::string> nodelist;
    bool broadcast = false;
};

// kind is the Slurm engine's row of the engines' table.
EngineKind kind();

}  // namespace speedgauge::fleet::slurm

#endif
