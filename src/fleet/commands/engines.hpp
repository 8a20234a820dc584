// The engines a run may go through, a row each: main builds --scheduler,
// the choice of the engine this program runs inside a job of, and each
// engine's options from it, and the run command takes its engine from it.
// An engine is a folder of its own beside the others and a row here.
#ifndef SPEEDGAUGE_FLEET_COMMANDS_ENGINES_HPP
#define SPEEDGAUGE_FLEET_COMMANDS_ENGINES_HPP

#include <string>
#include <vector>

#include "fleet/engine/engine.hpp"

namespace speedgauge::fleet {

const std::vector<EngineKind> &engines();

// engineof is the engine of that name, or without a name the first whose
// job this program runs in, else the first of the table; none for a name
// that is no engine's.
const EngineKind *engineof(const std::string &name);

// ownersof are the engines that declare an option, in the table's order.
std::vector<const EngineKind *> ownersof(const std::string &option);

}  // namespace speedgauge::fleet

#endif
