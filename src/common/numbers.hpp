#pragma once

#include <string>

namespace speedgauge {

// fixed is value with the given number of decimals, as printf's %.*f.
std::string fixed(double value, int decimals);

}  // namespace speedgauge
