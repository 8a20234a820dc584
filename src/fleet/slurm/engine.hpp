// The Slurm engine: srun over the nodes, one task a node, inside the user's
// allocation as a step of it, or as a job of its own.
#ifndef SPEEDGAUGE_FLEET_SLURM_ENGINE_HPP
#define SPEEDGAUGE_FLEET_SLURM_ENGINE_HPP

#include "fleet/engine/engine.hpp"

namespace speedgauge::fleet::slurm {

// kind is the Slurm engine's row of the engines' table.
EngineKind kind();

}  // namespace speedgauge::fleet::slurm

#endif
