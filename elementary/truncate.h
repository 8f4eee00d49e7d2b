// The conversion of a double to a 32-bit integer as the 32-bit target's
// truncating instruction makes it, for every input and on every build.
#pragma once

#include <cstdint>

namespace sondrel {

// Truncation toward zero of a double to a 32-bit integer, defined for every
// input: a value outside the 32-bit range, or not a number, gives -2^31, the
// "integer indefinite" that the x86 truncating conversions return, so that
// every build agrees with the 32-bit target.
inline std::int32_t TruncateToInt32(double v) {
  if (v > -2147483649.0 && v < 2147483648.0) return static_cast<std::int32_t>(v);
  return INT32_MIN;
}

}  // namespace sondrel
