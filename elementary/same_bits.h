// Equality of bit patterns, for the caches and the redesign tests that keep a
// result while its arguments keep their bits: -0 stays apart from +0, and a
// NaN equals itself (one with the same payload).
#pragma once

#include <bit>
#include <cstdint>

namespace sondrel {

// Equal bits, which keeps -0 apart from +0 and a NaN equal to itself.
[[gnu::always_inline]] inline bool SameBits(float a, float b) {
  return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b);
}
[[gnu::always_inline]] inline bool SameBits(double a, double b) {
  return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

}  // namespace sondrel
