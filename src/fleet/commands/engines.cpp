/*
 * Keeps the table of engines and answers lookups in it by name, by surroundings or by option. The
 * table is built at the first call and lives to the program's end, so the pointers handed out stay
 * valid.
 */
#include "fleet/commands/engines.hpp"

#include <algorithm>

#include "fleet/gridengine/engine.hpp"
#include "fleet/slurm/engine.hpp"
#include "fleet/ssh/engine.hpp"

namespace speedgauge::fleet {

const std::vector<EngineKind> &engines()
{
    // The order counts: without a name, the first engine whose inside() holds is chosen, and slurm
    // when none does.
    static const std::vector<EngineKind> table{slurm::kind(), gridengine::kind(), ssh::kind()};
    return table;
}

const EngineKind *engineof(const std::string &name)
{
    const std::vector<EngineKind> &all = engines();
    for (const EngineKind &kind : all)
        if (name.empty() ? kind.inside() : kind.name == name)
            return &kind;
    return name.empty() ? &all.front() : nullptr;
}

std::vector<const EngineKind *> ownersof(const std::string &option)
{
    std::vector<const EngineKind *> owners;
    for (const EngineKind &kind : engines())
        if (std::any_of(kind.options.begin(), kind.options.end(),
                        [&](const EngineOption &o) { return o.name == option; }))
            owners.push_back(&kind);
    return owners;
}

}  // namespace speedgauge::fleet
