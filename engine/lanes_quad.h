// FloatQuad: two interleaved frames as Float4 holds them (left and right of
// frame i in lanes 0 and 1, of frame i + 1 in lanes 2 and 3), whose doubles
// are one DoubleQuad instead of two pairs: the two-frame lane type of the
// flow's steps in their AVX2 build (engine/wide_steps.h). Each operation does
// to each lane what Float4's does, so the steps give the same bits either way.
#pragma once

#if !defined(__AVX2__)
#error "engine/lanes_quad.h is for the files compiled with -mavx2"
#endif

#include <immintrin.h>

#include "elementary/quad.h"
#include "engine/lanes.h"

namespace sondrel {

struct FloatQuad {
  __m128 v;
};

[[gnu::always_inline]] inline DoubleQuad Widen(FloatQuad x) { return {_mm256_cvtps_pd(x.v)}; }
[[gnu::always_inline]] inline FloatQuad Narrow(DoubleQuad x) { return {_mm256_cvtpd_ps(x.v)}; }
// Each lane rounded to float and widened again.
[[gnu::always_inline]] inline DoubleQuad RoundToFloat(DoubleQuad x) { return {_mm256_cvtps_pd(_mm256_cvtpd_ps(x.v))}; }
[[gnu::always_inline]] inline FloatQuad operator+(FloatQuad a, FloatQuad b) { return {_mm_add_ps(a.v, b.v)}; }
[[gnu::always_inline]] inline FloatQuad Finite(FloatQuad x) { return {Finite(x.v)}; }

template <>
[[gnu::always_inline]] inline FloatQuad Load<FloatQuad>(const float* frames) {
  return {_mm_loadu_ps(frames)};
}
[[gnu::always_inline]] inline void Store(float* frames, FloatQuad x) { _mm_storeu_ps(frames, x.v); }

template <>
[[gnu::always_inline]] inline FloatQuad LoadChannels<FloatQuad>(const float* left, const float* right) {
  return {LoadChannels<Float4>(left, right).v};
}
[[gnu::always_inline]] inline void StoreChannels(float* left, float* right, FloatQuad x) {
  StoreChannels(left, right, Float4{x.v});
}
[[gnu::always_inline]] inline void StoreChannels(float* left, float* right, FloatQuad first, FloatQuad second) {
  StoreChannels(left, right, Float4{first.v}, Float4{second.v});
}

// A value per frame, the same for both channels of it: v0 v0 v1 v1.
template <>
[[gnu::always_inline]] inline auto PerFrame<FloatQuad>(const double* values) {
  const __m256d two = _mm256_castpd128_pd256(_mm_loadu_pd(values));
  return DoubleQuad{_mm256_permute4x64_pd(two, _MM_SHUFFLE(1, 1, 0, 0))};
}
// A value per channel, the same for each frame: l r l r.
template <>
[[gnu::always_inline]] inline auto PerChannel<FloatQuad>(DoublePair x) {
  return DoubleQuad{_mm256_insertf128_pd(_mm256_castpd128_pd256(x.v), x.v, 1)};
}

}  // namespace sondrel
