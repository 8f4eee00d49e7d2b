// The lane types that the flow's steps are written over: FloatPair, the two
// channels of one frame as floats side by side (left in lane 0), and
// DoublePair for the double arithmetic between the narrowings. Every
// operation does to each lane exactly what the scalar one does to a value on
// its own: the same IEEE operation, rounded alike, with the conversions as
// the explicit SSE2 instructions, so that no narrowing to float between two
// double operations can be folded away. The machine needs SSE2 on every
// target.
#pragma once

#if !defined(__SSE2__)
#error "the engine needs SSE2 (on 32-bit x86: -msse2 -mfpmath=sse)"
#endif

#include <emmintrin.h>

#include <cstdint>

#include "elementary/elementary.h"

namespace sondrel {

// Lanes 0 and 1 hold the left and the right channel; lanes 2 and 3 are unused.
struct FloatPair {
  __m128 v;
};

inline FloatPair MakeFloatPair(float left, float right) { return {_mm_setr_ps(left, right, 0.0f, 0.0f)}; }
inline float Left(FloatPair x) { return _mm_cvtss_f32(x.v); }
inline float Right(FloatPair x) { return _mm_cvtss_f32(_mm_shuffle_ps(x.v, x.v, _MM_SHUFFLE(1, 1, 1, 1))); }

// Widening of a float to double is exact; narrowing rounds to nearest.
inline DoublePair Widen(FloatPair x) { return {_mm_cvtps_pd(x.v)} ; }
inline FloatPair Narrow(DoublePair x) { return {_mm_cvtpd_ps(x.v)}; }
// Each lane of a pair rounded to float and widened again.
inline DoublePair RoundToFloat(DoublePair x) { return {_mm_cvtps_pd(_mm_cvtpd_ps(x.v))}; }

inline FloatPair operator+(FloatPair a, FloatPair b) { return {_mm_add_ps(a.v, b.v)}; }

inline DoublePair operator+(DoublePair a, double b) { return a + SplatPair(b); }
inline DoublePair operator+(double a, DoublePair b) { return SplatPair(a) + b; }
inline DoublePair operator-(double a, DoublePair b) { return SplatPair(a) - b; }
inline DoublePair operator*(DoublePair a, double b) { return a * SplatPair(b); }
inline DoublePair operator*(double a, DoublePair b) { return SplatPair(a) * b; }

// Both channels of an interleaved frame, and back.
inline FloatPair LoadFrame(const float* frame) {
  return {_mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(frame)))};
}
inline void StoreFrame(float* frame, FloatPair x) { _mm_storel_pi(reinterpret_cast<__m64*>(frame), x.v); }

// The left and the right sample from two places, and back.
inline FloatPair LoadPair(const float* left, const float* right) {
  return {_mm_unpacklo_ps(_mm_load_ss(left), _mm_load_ss(right))};
}
inline void StorePair(float* left, float* right, FloatPair x) {
  _mm_store_ss(left, x.v);
  _mm_store_ss(right, _mm_shuffle_ps(x.v, x.v, _MM_SHUFFLE(1, 1, 1, 1)));
}

// The channels exchanged.
inline FloatPair Swapped(FloatPair x) { return {_mm_shuffle_ps(x.v, x.v, _MM_SHUFFLE(3, 2, 0, 1))}; }

// Bit masks on floats, all ones where a lane's condition holds: the same
// selection for each lane, without a branch.
inline FloatPair And(FloatPair x, std::uint32_t mask) {
  return {_mm_and_ps(x.v, _mm_castsi128_ps(_mm_set1_epi32(static_cast<int>(mask))))};
}
inline FloatPair Xor(FloatPair x, std::uint32_t mask) {
  return {_mm_xor_ps(x.v, _mm_castsi128_ps(_mm_set1_epi32(static_cast<int>(mask))))};
}
inline constexpr std::uint32_t kFloatSign = 0x80000000u;
inline constexpr std::uint32_t kFloatExponent = 0x7F800000u;  // all ones: an infinity or a NaN
inline FloatPair Abs(FloatPair x) { return And(x, ~kFloatSign); }

// +0 in every lane that holds an infinity or a NaN, the others as they are.
inline FloatPair Finite(FloatPair x) {
  const __m128i exponent = _mm_set1_epi32(static_cast<int>(kFloatExponent));
  const __m128i full = _mm_cmpeq_epi32(_mm_and_si128(_mm_castps_si128(x.v), exponent), exponent);
  return {_mm_andnot_ps(_mm_castsi128_ps(full), x.v)};
}

// max(a, x) and min(a, x) as maxps/minps take them: x itself when either is
// NaN, as `a > x ? a : x` and `a < x ? a : x` give it.
inline FloatPair Max(float a, FloatPair x) { return {_mm_max_ps(_mm_set1_ps(a), x.v)}; }
inline FloatPair Min(float a, FloatPair x) { return {_mm_min_ps(_mm_set1_ps(a), x.v)}; }

}  // namespace sondrel
