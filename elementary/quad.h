// DoubleQuad: four doubles side by side in one AVX2 register, the third lane
// type of the elementary functions' cores beside double and DoublePair. Each
// operation does to every lane exactly what the scalar one does to a double
// (the same IEEE operation, rounded alike; no fused multiply-add, which AVX2
// alone does not have), so that a core written once over the lane type gives
// the same bits for a value in any lane as for the value on its own. Only a
// file compiled for AVX2 includes it, and the machine runs such code only
// where the processor says it has AVX2 (elementary/processor.h).
#pragma once

#if !defined(__AVX2__)
#error "elementary/quad.h is for the files compiled with -mavx2"
#endif

#include <immintrin.h>

#include <cstdint>

#include "elementary/elementary.h"

namespace sondrel {

struct DoubleQuad {
  __m256d v;  // lane 0 in the lowest quarter
};

inline DoubleQuad SplatQuad(double all) { return {_mm256_set1_pd(all)}; }

inline DoubleQuad operator+(DoubleQuad a, DoubleQuad b) { return {_mm256_add_pd(a.v, b.v)}; }
inline DoubleQuad operator-(DoubleQuad a, DoubleQuad b) { return {_mm256_sub_pd(a.v, b.v)}; }
inline DoubleQuad operator*(DoubleQuad a, DoubleQuad b) { return {_mm256_mul_pd(a.v, b.v)}; }
inline DoubleQuad operator/(DoubleQuad a, DoubleQuad b) { return {_mm256_div_pd(a.v, b.v)}; }
inline DoubleQuad operator+(DoubleQuad a, double b) { return a + SplatQuad(b); }
inline DoubleQuad operator+(double a, DoubleQuad b) { return SplatQuad(a) + b; }
inline DoubleQuad operator-(double a, DoubleQuad b) { return SplatQuad(a) - b; }
inline DoubleQuad operator*(DoubleQuad a, double b) { return a * SplatQuad(b); }
inline DoubleQuad operator*(double a, DoubleQuad b) { return SplatQuad(a) * b; }

// A constant in every lane, read from a 32-byte slot of its own as the
// pairs' constants are from theirs (lanes.h), on the 32-bit target: there an
// instruction takes the slot's absolute address as its memory operand. On
// x86-64 a slot the compiler cannot see into is reached through its address
// in a register, which it rebuilds (one more instruction) at nearly every
// use once the quads' loops run short of registers; a constant it can see
// is a memory operand of its own or one broadcast.
template <std::uint64_t b>
struct QuadSlot {
#if defined(__x86_64__)
  alignas(32) static constexpr std::uint64_t lanes[4] = {b, b, b, b};
#else
  alignas(32) static inline std::uint64_t lanes[4] = {b, b, b, b};
#endif
};
template <std::uint64_t b>
struct LaneConstant<DoubleQuad, b> {
  [[gnu::always_inline]] static DoubleQuad Get() {
    return {_mm256_castsi256_pd(_mm256_load_si256(reinterpret_cast<const __m256i*>(QuadSlot<b>::lanes)))};
  }
};
// A pattern that an integer add takes: seen as a constant, it is built from
// an integer register (three instructions) wherever the compiler keeps it in
// no register of its own, as in the loops that run short of them; from a
// slot it cannot see into, the add takes it as its memory operand.
template <std::uint64_t b>
struct AddendSlot {
  alignas(32) static inline std::uint64_t lanes[4] = {b, b, b, b};
};
template <std::uint64_t b>
struct LaneAddend<DoubleQuad, b> {
  [[gnu::always_inline]] static DoubleQuad Get() {
    return {_mm256_castsi256_pd(_mm256_load_si256(reinterpret_cast<const __m256i*>(AddendSlot<b>::lanes)))};
  }
};
template <>
inline DoubleQuad Splat<DoubleQuad>(double c) {
  return SplatQuad(c);
}

// vminpd/vmaxpd: the second operand when either is NaN, as minpd/maxpd.
inline DoubleQuad Min(DoubleQuad a, DoubleQuad b) { return {_mm256_min_pd(a.v, b.v)}; }
inline DoubleQuad Max(DoubleQuad a, DoubleQuad b) { return {_mm256_max_pd(a.v, b.v)}; }

inline DoubleQuad BitAnd(DoubleQuad a, DoubleQuad b) { return {_mm256_and_pd(a.v, b.v)}; }
inline DoubleQuad BitOr(DoubleQuad a, DoubleQuad b) { return {_mm256_or_pd(a.v, b.v)}; }
inline DoubleQuad BitXor(DoubleQuad a, DoubleQuad b) { return {_mm256_xor_pd(a.v, b.v)}; }
inline DoubleQuad BitAndNot(DoubleQuad mask, DoubleQuad b) { return {_mm256_andnot_pd(mask.v, b.v)}; }

// The predicates of cmpltpd and cmpunordpd.
inline DoubleQuad LessMask(DoubleQuad a, DoubleQuad b) { return {_mm256_cmp_pd(a.v, b.v, _CMP_LT_OS)}; }
inline DoubleQuad NanMask(DoubleQuad a) { return {_mm256_cmp_pd(a.v, a.v, _CMP_UNORD_Q)}; }

inline DoubleQuad AddBits(DoubleQuad a, DoubleQuad b) {
  return {_mm256_castsi256_pd(_mm256_add_epi64(_mm256_castpd_si256(a.v), _mm256_castpd_si256(b.v)))};
}
template <int n>
DoubleQuad ShiftBitsRight(DoubleQuad a) {
  return {_mm256_castsi256_pd(_mm256_srli_epi64(_mm256_castpd_si256(a.v), n))};
}
template <int n>
DoubleQuad ShiftBitsLeft(DoubleQuad a) {
  return {_mm256_castsi256_pd(_mm256_slli_epi64(_mm256_castpd_si256(a.v), n))};
}
inline DoubleQuad Negate(DoubleQuad x) { return BitXor(ConstantBits<DoubleQuad, kSignBit>(), x); }

// Table keys: the low 32 bits of each lane's pattern, gathered into the four
// 32-bit lanes of one register, as the offsets a gather takes.
struct KeyQuad {
  __m128i v;
};
inline KeyQuad LowWord(DoubleQuad a) {
  const __m256i low = _mm256_permutevar8x32_epi32(_mm256_castpd_si256(a.v), _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6));
  return {_mm256_castsi256_si128(low)};
}
// The mask from a slot of its own, which the and takes as its memory operand
// (seen as a constant, it would be built from an integer register each time).
template <std::uint32_t mask>
struct KeySlot {
  alignas(16) static inline std::uint32_t lanes[4] = {mask, mask, mask, mask};
};
template <std::uint32_t mask>
[[gnu::always_inline]] inline KeyQuad KeyAnd(KeyQuad k) {
  return {_mm_and_si128(k.v, _mm_load_si128(reinterpret_cast<const __m128i*>(KeySlot<mask>::lanes)))};
}
// GCC's plain gather leaves its pass-through operand uninitialised on purpose
// and then warns of it where it is inlined (clang knows no such warning).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#ifndef __clang__
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
inline DoubleQuad Lookup(const double* table, KeyQuad key) { return {_mm256_i32gather_pd(table, key.v, 8)}; }
#pragma GCC diagnostic pop

inline bool AllSet(DoubleQuad mask) { return _mm256_movemask_pd(mask.v) == 15; }

// The scalar function in each lane, for the rare arguments beyond a core.
template <class F>
[[gnu::always_inline]] inline DoubleQuad EachLane(DoubleQuad x, F f) {
  alignas(32) double lanes[4];
  _mm256_store_pd(lanes, x.v);
  for (double& lane : lanes) lane = f(lane);
  return {_mm256_load_pd(lanes)};
}

// Pow beyond its core, lane by lane (found by PowCore and PowerOf beside the
// pairs' own).
inline DoubleQuad PowBeyondCore(DoubleQuad x, DoubleQuad y) {
  alignas(32) double xs[4];
  alignas(32) double ys[4];
  _mm256_store_pd(xs, x.v);
  _mm256_store_pd(ys, y.v);
  for (int i = 0; i < 4; ++i) xs[i] = Pow(xs[i], ys[i]);
  return {_mm256_load_pd(xs)};
}

// The functions of each lane, with exactly the bits of the scalar ones; a
// quad with a lane beyond a core's range goes lane by lane.
[[gnu::always_inline]] inline DoubleQuad Tanh(DoubleQuad x) { return tanh_detail::TanhCore(x); }
[[gnu::always_inline]] inline DoubleQuad Cos(DoubleQuad x) {
  if (!AllSet(LessMask(Abs(x), Constant<DoubleQuad, PatternOf(trig_detail::kCoreLimit)>()))) {
    return EachLane(x, [](double v) { return Cos(v); });
  }
  return trig_detail::CosCore(x);
}
[[gnu::always_inline]] inline DoubleQuad Sin(DoubleQuad x) {
  if (!AllSet(LessMask(Abs(x), Constant<DoubleQuad, PatternOf(trig_detail::kCoreLimit)>()))) {
    return EachLane(x, [](double v) { return Sin(v); });
  }
  return trig_detail::SinCore(x);
}
[[gnu::always_inline]] inline DoubleQuad CosInFirstTurn(DoubleQuad x) { return trig_detail::CosCore(x); }
[[gnu::always_inline]] inline DoubleQuad Exp(DoubleQuad x) {
  if (!AllSet(LessMask(Abs(x), Constant<DoubleQuad, PatternOf(exp_detail::kCoreLimit)>()))) {
    return EachLane(x, [](double v) { return Exp(v); });
  }
  return exp_detail::ExpCore(x);
}
[[gnu::always_inline]] inline DoubleQuad Pow(DoubleQuad x, DoubleQuad y) { return pow_detail::PowCore(x, y); }
inline DoubleQuad Sqrt(DoubleQuad x) { return {_mm256_sqrt_pd(x.v)}; }
// vroundpd toward -inf: what FloorCore gives in every case (floor(-0) = -0,
// ±inf and the integers from 2^52 on unchanged, NaN quieted), in one
// instruction.
[[gnu::always_inline]] inline DoubleQuad Floor(DoubleQuad x) {
  return {_mm256_round_pd(x.v, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC)};
}

}  // namespace sondrel
