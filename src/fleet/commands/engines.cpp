#include "fleet/commands/engines.hpp"

#include <algorithm>

#include "fleet/gridengine/engine.hpp"
#include "fleet/slurm/engine.hpp"

namespace speedgauge::fleet {

const std::vector<EngineKind> &engines()
{
    static const std::vector<EngineKind> table{slurm::kind(), gridengine::kind()};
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

const EngineKind *ownerof(const std::string &option)
{
    for (const EngineKind &kind : engines())
        if (std::any_of(kind.options.begin(), kind.options.end(),
                        [&](const EngineOption &o) { return o.name == option; }))
            return &kind;
    return nullptr;
}

}  // namespace speedgauge::fleet
