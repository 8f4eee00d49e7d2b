// The silence test shared by the cascade filter and the block call: a block
// has signal when any of its values has a magnitude strictly above 0.1, far
// below one step of 16-bit audio at the host's scale of ±32768. A NaN compares
// false and so counts as no signal.
#pragma once

#include <cmath>
#include <cstdint>

namespace sondrel {

inline constexpr double kSignalThreshold = 0.1;  // compared as a double: 0.1f passes

// The n values from values[0] on, in order, stopping at the first with signal;
// n <= 0 gives false.
inline bool HasSignal(const float* values, std::int32_t n) {
  for (std::int32_t i = 0; i < n; ++i) {
    if (std::fabs(static_cast<double>(values[i])) > kSignalThreshold) return true;
  }
  return false;
}

}  // namespace sondrel
