// The lane types that the flow's steps are written over, each step once: a
// plain float (one sample of one channel), Float4 (four samples side by side,
// four frames of one channel), and for the double arithmetic between the
// narrowings, double, DoublePair (the two channels of one frame, or a
// follower's two envelopes) and Double4 (the doubles of a Float4). Every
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

#include <bit>
#include <cstdint>

#include "elementary/elementary.h"

namespace sondrel {

struct Float4 {
  __m128 v;
};

// The doubles of a Float4: lanes 0 and 1 in low, 2 and 3 in high.
struct Double4 {
  DoublePair low, high;
};

// Widening of a float to double is exact; narrowing rounds to nearest.
inline double Widen(float x) { return x; }
inline float Narrow(double x) { return static_cast<float>(x); }
inline Double4 Widen(Float4 x) { return {{_mm_cvtps_pd(x.v)}, {_mm_cvtps_pd(_mm_movehl_ps(x.v, x.v))}}; }
inline Float4 Narrow(Double4 x) { return {_mm_movelh_ps(_mm_cvtpd_ps(x.low.v), _mm_cvtpd_ps(x.high.v))}; }
// Each lane of a pair rounded to float and widened again.
inline DoublePair RoundToFloat(DoublePair x) { return {_mm_cvtps_pd(_mm_cvtpd_ps(x.v))}; }

inline Float4 operator+(Float4 a, Float4 b) { return {_mm_add_ps(a.v, b.v)}; }

inline Double4 operator+(Double4 a, Double4 b) { return {a.low + b.low, a.high + b.high}; }
inline Double4 operator*(Double4 a, Double4 b) { return {a.low * b.low, a.high * b.high}; }
inline Double4 operator*(Double4 a, double b) { return {a.low * SplatPair(b), a.high * SplatPair(b)}; }
inline Double4 operator+(Double4 a, double b) { return {a.low + SplatPair(b), a.high + SplatPair(b)}; }
inline Double4 operator+(double a, Double4 b) { return {SplatPair(a) + b.low, SplatPair(a) + b.high}; }
inline DoublePair operator+(DoublePair a, double b) { return a + SplatPair(b); }
inline DoublePair operator-(double a, DoublePair b) { return SplatPair(a) - b; }

// Samples from memory and back: one, or four in a row.
template <class F>
F Load(const float* p);
template <>
inline float Load<float>(const float* p) {
  return *p;
}
template <>
inline Float4 Load<Float4>(const float* p) {
  return {_mm_loadu_ps(p)};
}
inline void Store(float* p, float x) { *p = x; }
inline void Store(float* p, Float4 x) { _mm_storeu_ps(p, x.v); }

// One channel's samples of interleaved stereo frames: of frame i, or of
// frames i to i + 3.
template <class F>
F LoadChannel(const float* frames, int channel, int i);
template <>
inline float LoadChannel<float>(const float* frames, int channel, int i) {
  return frames[2 * i + channel];
}
template <>
inline Float4 LoadChannel<Float4>(const float* frames, int channel, int i) {
  const __m128 a = _mm_loadu_ps(frames + 2 * i);      // L R L R of frames i, i + 1
  const __m128 b = _mm_loadu_ps(frames + 2 * i + 4);  // and of i + 2, i + 3
  return {channel == 0 ? _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)) : _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1))};
}

// Both channels back into interleaved frames, from frame i on.
inline void StoreFrames(float* frames, int i, float left, float right) {
  frames[2 * i] = left;
  frames[2 * i + 1] = right;
}
inline void StoreFrames(float* frames, int i, Float4 left, Float4 right) {
  _mm_storeu_ps(frames + 2 * i, _mm_unpacklo_ps(left.v, right.v));
  _mm_storeu_ps(frames + 2 * i + 4, _mm_unpackhi_ps(left.v, right.v));
}

// Doubles from memory: one per float lane.
template <class F>
auto LoadWide(const double* p);
template <>
inline auto LoadWide<float>(const double* p) {
  return *p;
}
template <>
inline auto LoadWide<Float4>(const double* p) {
  return Double4{{_mm_loadu_pd(p)}, {_mm_loadu_pd(p + 2)}};
}

// Constants and the saturator's function for the doubles of four floats.
template <>
inline Double4 Splat<Double4>(double c) {
  return {SplatPair(c), SplatPair(c)};
}
[[gnu::always_inline]] inline Double4 Tanh(Double4 x) { return {Tanh(x.low), Tanh(x.high)}; }

// Bit masks on floats, all ones where a lane's condition holds: the same
// selection for a sample alone and for each lane of four, without a branch.
inline float And(float x, std::uint32_t mask) { return std::bit_cast<float>(std::bit_cast<std::uint32_t>(x) & mask); }
inline float Xor(float x, std::uint32_t mask) { return std::bit_cast<float>(std::bit_cast<std::uint32_t>(x) ^ mask); }
inline Float4 And(Float4 x, std::uint32_t mask) {
  return {_mm_and_ps(x.v, _mm_castsi128_ps(_mm_set1_epi32(static_cast<int>(mask))))};
}
inline Float4 Xor(Float4 x, std::uint32_t mask) {
  return {_mm_xor_ps(x.v, _mm_castsi128_ps(_mm_set1_epi32(static_cast<int>(mask))))};
}
inline constexpr std::uint32_t kFloatSign = 0x80000000u;
inline float Abs(float x) { return And(x, ~kFloatSign); }
inline Float4 Abs(Float4 x) { return And(x, ~kFloatSign); }

// max(a, x) and min(a, x) as maxss/minss take them: x itself when either is
// NaN, as `a > x ? a : x` and `a < x ? a : x` give it.
inline float Max(float a, float x) { return a > x ? a : x; }
inline float Min(float a, float x) { return a < x ? a : x; }
inline Float4 Max(float a, Float4 x) { return {_mm_max_ps(_mm_set1_ps(a), x.v)}; }
inline Float4 Min(float a, Float4 x) { return {_mm_min_ps(_mm_set1_ps(a), x.v)}; }

}  // namespace sondrel
