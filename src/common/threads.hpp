#pragma once

#include <functional>

namespace speedgauge {

// together runs a and b at once, a in a thread of its own, or one after the
// other when no thread can be started. It returns when both are done, also
// when either throws; then it throws what b threw, else what a threw.
void together(const std::function<void()> &a, const std::function<void()> &b);

}  // namespace speedgauge
