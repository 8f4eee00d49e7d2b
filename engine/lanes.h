// The lane types that the flow's steps are written over: FloatPair, the two
// channels of one frame as floats side by side (left in lane 0), Float4, two
// such frames, and DoublePair and Double4 for the double arithmetic between
// the narrowings. Every operation does to each lane exactly what the scalar
// one does to a value on its own: the same IEEE operation, rounded alike,
// with the conversions as the explicit SSE2 instructions, so that no
// narrowing to float between two double operations can be folded away. The
// machine needs SSE2 on every target. These are values in registers: the
// engine's state holds none of them, since the host's allocator promises
// only 8-byte alignment.
#pragma once

#if !defined(__SSE2__)
#error "the engine needs SSE2 (on 32-bit x86: -msse2 -mfpmath=sse)"
#endif

#include <emmintrin.h>

#include <cfloat>
#include <cstdint>

#include "elementary/elementary.h"

namespace sondrel {

[[gnu::always_inline]] inline DoublePair operator+(DoublePair a, double b) { return a + SplatPair(b); }
[[gnu::always_inline]] inline DoublePair operator+(double a, DoublePair b) { return SplatPair(a) + b; }
[[gnu::always_inline]] inline DoublePair operator-(double a, DoublePair b) { return SplatPair(a) - b; }
[[gnu::always_inline]] inline DoublePair operator*(DoublePair a, double b) { return a * SplatPair(b); }
[[gnu::always_inline]] inline DoublePair operator*(double a, DoublePair b) { return SplatPair(a) * b; }

// Lanes 0 and 1 hold the left and the right channel; lanes 2 and 3 are unused.
struct FloatPair {
  __m128 v;
};

[[gnu::always_inline]] inline FloatPair MakeFloatPair(float left, float right) {
  return {_mm_setr_ps(left, right, 0.0f, 0.0f)};
}
[[gnu::always_inline]] inline float Left(FloatPair x) { return _mm_cvtss_f32(x.v); }
[[gnu::always_inline]] inline float Right(FloatPair x) {
  return _mm_cvtss_f32(_mm_shuffle_ps(x.v, x.v, _MM_SHUFFLE(1, 1, 1, 1)));
}

// Widening of a float to double is exact; narrowing rounds to nearest.
[[gnu::always_inline]] inline DoublePair Widen(FloatPair x) { return {_mm_cvtps_pd(x.v)}; }
[[gnu::always_inline]] inline FloatPair Narrow(DoublePair x) { return {_mm_cvtpd_ps(x.v)}; }
// Each lane of a pair rounded to float and widened again.
[[gnu::always_inline]] inline DoublePair RoundToFloat(DoublePair x) { return {_mm_cvtps_pd(_mm_cvtpd_ps(x.v))}; }

[[gnu::always_inline]] inline FloatPair operator+(FloatPair a, FloatPair b) { return {_mm_add_ps(a.v, b.v)}; }

// Two interleaved frames side by side: left and right of frame i in lanes 0
// and 1, of frame i + 1 in lanes 2 and 3; for the steps that run over a
// whole piece before or after the loop. Their doubles are two pairs.
struct Float4 {
  __m128 v;
};
struct Double4 {
  DoublePair low, high;  // frame i, frame i + 1
};
[[gnu::always_inline]] inline Double4 Widen(Float4 x) {
  return {{_mm_cvtps_pd(x.v)}, {_mm_cvtps_pd(_mm_movehl_ps(x.v, x.v))}};
}
[[gnu::always_inline]] inline Float4 Narrow(Double4 x) {
  return {_mm_movelh_ps(_mm_cvtpd_ps(x.low.v), _mm_cvtpd_ps(x.high.v))};
}
[[gnu::always_inline]] inline Float4 operator+(Float4 a, Float4 b) { return {_mm_add_ps(a.v, b.v)}; }
[[gnu::always_inline]] inline Double4 operator+(Double4 a, Double4 b) { return {a.low + b.low, a.high + b.high}; }
[[gnu::always_inline]] inline Double4 operator*(Double4 a, Double4 b) { return {a.low * b.low, a.high * b.high}; }
[[gnu::always_inline]] inline Double4 operator+(Double4 a, double b) { return {a.low + b, a.high + b}; }
[[gnu::always_inline]] inline Double4 operator+(double a, Double4 b) { return {a + b.low, a + b.high}; }
[[gnu::always_inline]] inline Double4 operator*(Double4 a, double b) { return {a.low * b, a.high * b}; }
[[gnu::always_inline]] inline Double4 operator*(double a, Double4 b) { return {a * b.low, a * b.high}; }
template <>
[[gnu::always_inline]] inline Double4 Splat<Double4>(double c) {
  return {SplatPair(c), SplatPair(c)};
}
template <std::uint64_t b>
struct LaneConstant<Double4, b> {
  static Double4 Get() { return {ConstantBits<DoublePair, b>(), ConstantBits<DoublePair, b>()}; }
};
[[gnu::always_inline]] inline Double4 operator-(Double4 a, Double4 b) { return {a.low - b.low, a.high - b.high}; }
[[gnu::always_inline]] inline Double4 operator/(Double4 a, Double4 b) { return {a.low / b.low, a.high / b.high}; }
[[gnu::always_inline]] inline Double4 Min(Double4 a, Double4 b) { return {Min(a.low, b.low), Min(a.high, b.high)}; }
[[gnu::always_inline]] inline Double4 Max(Double4 a, Double4 b) { return {Max(a.low, b.low), Max(a.high, b.high)}; }
[[gnu::always_inline]] inline Double4 BitXor(Double4 a, Double4 b) {
  return {BitXor(a.low, b.low), BitXor(a.high, b.high)};
}
[[gnu::always_inline]] inline Double4 Abs(Double4 x) { return {Abs(x.low), Abs(x.high)}; }
[[gnu::always_inline]] inline Double4 Floor(Double4 x) { return {Floor(x.low), Floor(x.high)}; }
[[gnu::always_inline]] inline Double4 RoundToFloat(Double4 x) { return {RoundToFloat(x.low), RoundToFloat(x.high)}; }
// The functions of two frames' doubles, the pairs' own on each half.
[[gnu::always_inline]] inline Double4 Sin(Double4 x) { return {Sin(x.low), Sin(x.high)}; }
[[gnu::always_inline]] inline Double4 Pow(Double4 x, Double4 y) { return {Pow(x.low, y.low), Pow(x.high, y.high)}; }
[[gnu::always_inline]] inline Double4 CosInFirstTurn(Double4 x) {
  return {CosInFirstTurn(x.low), CosInFirstTurn(x.high)};
}
// The lanes of a frame, or of two, from interleaved frames and back, and from
// and to a buffer per channel.
template <class F>
[[gnu::always_inline]] inline F Load(const float* frames);
template <>
[[gnu::always_inline]] inline FloatPair Load<FloatPair>(const float* frames) {
  return {_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(frames)))};
}
template <>
[[gnu::always_inline]] inline Float4 Load<Float4>(const float* frames) {
  return {_mm_loadu_ps(frames)};
}
[[gnu::always_inline]] inline void Store(float* frames, FloatPair x) {
  _mm_storel_pi(reinterpret_cast<__m64*>(frames), x.v);
}
[[gnu::always_inline]] inline void Store(float* frames, Float4 x) { _mm_storeu_ps(frames, x.v); }

template <class F>
[[gnu::always_inline]] inline F LoadChannels(const float* left, const float* right);
template <>
[[gnu::always_inline]] inline FloatPair LoadChannels<FloatPair>(const float* left, const float* right) {
  return {_mm_unpacklo_ps(_mm_load_ss(left), _mm_load_ss(right))};
}
template <>
[[gnu::always_inline]] inline Float4 LoadChannels<Float4>(const float* left, const float* right) {
  const __m128 l = _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(left)));
  const __m128 r = _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(right)));
  return {_mm_unpacklo_ps(l, r)};
}
[[gnu::always_inline]] inline void StoreChannels(float* left, float* right, FloatPair x) {
  _mm_store_ss(left, x.v);
  _mm_store_ss(right, _mm_shuffle_ps(x.v, x.v, _MM_SHUFFLE(1, 1, 1, 1)));
}
// Four frames, two in each Float4, into four samples of each channel.
[[gnu::always_inline]] inline void StoreChannels(float* left, float* right, Float4 first, Float4 second) {
  _mm_storeu_ps(left, _mm_shuffle_ps(first.v, second.v, _MM_SHUFFLE(2, 0, 2, 0)));
  _mm_storeu_ps(right, _mm_shuffle_ps(first.v, second.v, _MM_SHUFFLE(3, 1, 3, 1)));
}
[[gnu::always_inline]] inline void StoreChannels(float* left, float* right, Float4 x) {
  const __m128 byChannel = _mm_shuffle_ps(x.v, x.v, _MM_SHUFFLE(3, 1, 2, 0));  // L0 L1 R0 R1
  _mm_storel_pi(reinterpret_cast<__m64*>(left), byChannel);
  _mm_storeh_pi(reinterpret_cast<__m64*>(right), byChannel);
}

// The doubles of a value per frame, the same for both channels of it.
template <class F>
[[gnu::always_inline]] inline auto PerFrame(const double* values);
template <>
[[gnu::always_inline]] inline auto PerFrame<FloatPair>(const double* values) {
  return SplatPair(*values);
}
template <>
[[gnu::always_inline]] inline auto PerFrame<Float4>(const double* values) {
  return Double4{SplatPair(values[0]), SplatPair(values[1])};
}

// The doubles of a value per channel (left in lane 0), the same for each
// frame: a pair, or two.
template <class F>
[[gnu::always_inline]] inline auto PerChannel(DoublePair x);
template <>
[[gnu::always_inline]] inline auto PerChannel<FloatPair>(DoublePair x) {
  return x;
}
template <>
[[gnu::always_inline]] inline auto PerChannel<Float4>(DoublePair x) {
  return Double4{x, x};
}

// The channels of each frame exchanged.
template <class F>
[[gnu::always_inline]] inline F Swapped(F x) {
  return {_mm_shuffle_ps(x.v, x.v, _MM_SHUFFLE(2, 3, 0, 1))};
}

// Bit masks on floats, all ones where a lane's condition holds: the same
// selection for each lane, without a branch.
template <class F>
[[gnu::always_inline]] inline F And(F x, std::uint32_t mask) {
  return {_mm_and_ps(x.v, _mm_castsi128_ps(_mm_set1_epi32(static_cast<int>(mask))))};
}
template <class F>
[[gnu::always_inline]] inline F Xor(F x, std::uint32_t mask) {
  return {_mm_xor_ps(x.v, _mm_castsi128_ps(_mm_set1_epi32(static_cast<int>(mask))))};
}
inline constexpr std::uint32_t kFloatSign = 0x80000000u;
inline constexpr std::uint32_t kFloatExponent = 0x7F800000u;  // all ones: an infinity or a NaN
[[gnu::always_inline]] inline FloatPair Abs(FloatPair x) { return And(x, ~kFloatSign); }

// +0 in every lane that holds an infinity or a NaN, the others as they are.
[[gnu::always_inline]] inline __m128 Finite(__m128 x) {
  const __m128i exponent = _mm_set1_epi32(static_cast<int>(kFloatExponent));
  const __m128i full = _mm_cmpeq_epi32(_mm_and_si128(_mm_castps_si128(x), exponent), exponent);
  return _mm_andnot_ps(_mm_castsi128_ps(full), x);
}
[[gnu::always_inline]] inline FloatPair Finite(FloatPair x) { return {Finite(x.v)}; }
[[gnu::always_inline]] inline Float4 Finite(Float4 x) { return {Finite(x.v)}; }

// The saturator's function on the doubles of two frames.
[[gnu::always_inline]] inline Double4 Tanh(Double4 x) { return {Tanh(x.low), Tanh(x.high)}; }

// Each lane below the smallest normal double in magnitude, but not zero, as
// +0; the others, zeros of either sign included, as they are.
[[gnu::always_inline]] inline DoublePair FlushSubnormals(DoublePair x) {
  const __m128d tiny = _mm_and_pd(_mm_cmplt_pd(Abs(x).v, _mm_set1_pd(DBL_MIN)), _mm_cmpneq_pd(x.v, _mm_setzero_pd()));
  return {_mm_andnot_pd(tiny, x.v)};
}

// max(a, x) and min(a, x) as maxps/minps take them: x itself when either is
// NaN, as `a > x ? a : x` and `a < x ? a : x` give it.
template <class F>
[[gnu::always_inline]] inline F Max(float a, F x) {
  return {_mm_max_ps(_mm_set1_ps(a), x.v)};
}
template <class F>
[[gnu::always_inline]] inline F Min(float a, F x) {
  return {_mm_min_ps(_mm_set1_ps(a), x.v)};
}

}  // namespace sondrel
