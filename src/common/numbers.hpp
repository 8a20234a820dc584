#pragma once

#include <cstdint>
#include <string>

namespace speedgauge {

// fixed is value with the given number of decimals, as printf's %.*f.
std::string fixed(double value, int decimals);

// counted is n things, named in the singular for one of them:
// counted(1, "switch", "switches") is "1 switch".
std::string counted(std::int64_t n, const char *one, const char *many);

}  // namespace speedgauge
