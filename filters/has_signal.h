// The silence test shared by the cascade filter and the block call: a block
// has signal when any of its values has a magnitude strictly above 0.1, far
// below one step of 16-bit audio at the host's scale of ±32768. A NaN compares
// false and so counts as no signal.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace sondrel {

inline constexpr double kSignalThreshold = 0.1;  // compared as a double: 0.1f passes

// The largest float not above kSignalThreshold, the one just below 0.1f. A
// float's magnitude lies above the double 0.1 exactly when it lies above this
// float, so the test compares floats and needs no conversion per value.
inline constexpr float kSignalThresholdBelow = std::bit_cast<float>(std::bit_cast<std::uint32_t>(0.1f) - 1u);
static_assert(kSignalThresholdBelow < kSignalThreshold && 0.1f > kSignalThreshold);

inline bool HasSignal(float value) { return std::fabs(value) > kSignalThresholdBelow; }

// The n values from values[0] on, stopping at the first group of four with
// signal (reading further has no effect, so the answer is that of a test that
// stops at the first value); n <= 0 gives false. A block without signal, the
// common case after the input stops, is looked through four values at a
// time: each lane's comparison is the scalar one, and a NaN lane compares
// false.
inline bool HasSignal(const float* values, std::int32_t n) {
  std::int32_t i = 0;
#if defined(__SSE2__)
  const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
  const __m128 threshold = _mm_set1_ps(kSignalThresholdBelow);
  for (; i + 4 <= n; i += 4) {
    const __m128 v = _mm_and_ps(_mm_loadu_ps(values + i), magnitude);
    if (_mm_movemask_ps(_mm_cmpgt_ps(v, threshold)) != 0) return true;
  }
#endif
  for (; i < n; ++i) {
    if (HasSignal(values[i])) return true;
  }
  return false;
}

}  // namespace sondrel
