// The operations that the elementary functions' cores use beyond + - * /,
// each for both lane types: plain double (one value) and DoublePair (two).
// They are the SSE2 instructions themselves, so a core written over the lane
// type runs the same instruction on a double as on each lane of a pair: bit
// operations on the patterns of doubles, masks from comparisons (all ones where
// true), 64-bit integer steps on the patterns, and table look-ups by a key held
// in the low 32 bits of a pattern. The double ones that a logarithm needs also
// evaluate in a constant expression (a constant taken once at compile time),
// as the same operations on the pattern written in integers.
#pragma once

#include <emmintrin.h>

#include <bit>
#include <cstdint>
#include <type_traits>

#include "elementary/double_pair.h"

namespace sondrel {

namespace lanes {

// A double as the low lane of a register, the high lane left as it is: the
// empty statement only renames the register, where _mm_set_sd would spend an
// instruction clearing a lane that no scalar operation reads.
// (Clang takes _mm_set_sd, whose cleared lane it drops where unused; the tied
// operand of another width is not for it.)
[[gnu::always_inline]] inline __m128d Wide(double x) {
#if defined(__clang__)
  return _mm_set_sd(x);
#else
  __m128d v;
  asm("" : "=x"(v) : "0"(x));
  return v;
#endif
}
[[gnu::always_inline]] inline double Narrow(__m128d v) { return _mm_cvtsd_f64(v); }

[[gnu::always_inline]] constexpr std::uint64_t BitsOf(double x) { return std::bit_cast<std::uint64_t>(x); }
[[gnu::always_inline]] constexpr double OfBits(std::uint64_t b) { return std::bit_cast<double>(b); }

}  // namespace lanes

// A constant in every lane, named by its bit pattern (integer template
// arguments, which every compiler takes): Constant<L, PatternOf(c)>() for the
// double c, ConstantBits<L, b>() for the pattern b. For a pair the constant is
// read from a 16-byte slot of its own, which an instruction takes as its
// memory operand; the slot is not const only so that the compiler cannot see
// its value and rebuild it from a scalar load and a broadcast (two
// instructions for each constant at each use). Nothing writes it.
[[gnu::always_inline]] constexpr std::uint64_t PatternOf(double c) { return std::bit_cast<std::uint64_t>(c); }
template <std::uint64_t b>
struct PairSlot {
  alignas(16) static inline std::uint64_t lanes[2] = {b, b};
};
// A wider lane type gives its constants by a specialisation of LaneConstant
// (elementary/quad.h).
template <class L, std::uint64_t b>
struct LaneConstant;
template <class L, std::uint64_t b>
[[gnu::always_inline]] constexpr L ConstantBits() {
  if constexpr (std::is_same_v<L, double>) {
    return std::bit_cast<double>(b);
  } else if constexpr (std::is_same_v<L, DoublePair>) {
    return {_mm_castsi128_pd(_mm_load_si128(reinterpret_cast<const __m128i*>(PairSlot<b>::lanes)))};
  } else {
    return LaneConstant<L, b>::Get();
  }
}
template <class L, std::uint64_t b>
[[gnu::always_inline]] constexpr L Constant() {
  return ConstantBits<L, b>();
}
// The pattern b as an integer add takes it: ConstantBits, where a wider lane
// type gives it no other way (elementary/quad.h).
template <class L, std::uint64_t b>
struct LaneAddend {
  [[gnu::always_inline]] static L Get() { return ConstantBits<L, b>(); }
};

// A value in every lane, for a constant known only at run time (a law's
// weight, a coefficient); the compiler broadcasts it.
template <class L>
[[gnu::always_inline]] inline L Splat(double c);
template <>
[[gnu::always_inline]] inline double Splat<double>(double c) {
  return c;
}
template <>
[[gnu::always_inline]] inline DoublePair Splat<DoublePair>(double c) {
  return SplatPair(c);
}

// minsd/maxsd: the second operand when either is NaN.
[[gnu::always_inline]] inline double Min(double a, double b) {
  return lanes::Narrow(_mm_min_sd(lanes::Wide(a), lanes::Wide(b)));
}
[[gnu::always_inline]] inline double Max(double a, double b) {
  return lanes::Narrow(_mm_max_sd(lanes::Wide(a), lanes::Wide(b)));
}
[[gnu::always_inline]] inline DoublePair Min(DoublePair a, DoublePair b) { return {_mm_min_pd(a.v, b.v)}; }
[[gnu::always_inline]] inline DoublePair Max(DoublePair a, DoublePair b) { return {_mm_max_pd(a.v, b.v)}; }

[[gnu::always_inline]] constexpr double BitAnd(double a, double b) {
  if (std::is_constant_evaluated()) return lanes::OfBits(lanes::BitsOf(a) & lanes::BitsOf(b));
  return lanes::Narrow(_mm_and_pd(lanes::Wide(a), lanes::Wide(b)));
}
[[gnu::always_inline]] constexpr double BitOr(double a, double b) {
  if (std::is_constant_evaluated()) return lanes::OfBits(lanes::BitsOf(a) | lanes::BitsOf(b));
  return lanes::Narrow(_mm_or_pd(lanes::Wide(a), lanes::Wide(b)));
}
[[gnu::always_inline]] inline double BitXor(double a, double b) {
  return lanes::Narrow(_mm_xor_pd(lanes::Wide(a), lanes::Wide(b)));
}
// ~mask & b
[[gnu::always_inline]] inline double BitAndNot(double mask, double b) {
  return lanes::Narrow(_mm_andnot_pd(lanes::Wide(mask), lanes::Wide(b)));
}
[[gnu::always_inline]] inline DoublePair BitAnd(DoublePair a, DoublePair b) { return {_mm_and_pd(a.v, b.v)}; }
[[gnu::always_inline]] inline DoublePair BitOr(DoublePair a, DoublePair b) { return {_mm_or_pd(a.v, b.v)}; }
[[gnu::always_inline]] inline DoublePair BitXor(DoublePair a, DoublePair b) { return {_mm_xor_pd(a.v, b.v)}; }
[[gnu::always_inline]] inline DoublePair BitAndNot(DoublePair mask, DoublePair b) {
  return {_mm_andnot_pd(mask.v, b.v)};
}

// All ones where a < b (false for NaN), where a is NaN.
[[gnu::always_inline]] inline double LessMask(double a, double b) {
  return lanes::Narrow(_mm_cmplt_sd(lanes::Wide(a), lanes::Wide(b)));
}
[[gnu::always_inline]] inline double NanMask(double a) {
  return lanes::Narrow(_mm_cmpunord_sd(lanes::Wide(a), lanes::Wide(a)));
}
[[gnu::always_inline]] inline DoublePair LessMask(DoublePair a, DoublePair b) { return {_mm_cmplt_pd(a.v, b.v)}; }
[[gnu::always_inline]] inline DoublePair NanMask(DoublePair a) { return {_mm_cmpunord_pd(a.v, a.v)}; }

// The 64-bit integer sum of two bit patterns, and shifts of a pattern.
[[gnu::always_inline]] inline double AddBits(double a, double b) {
  return lanes::Narrow(
      _mm_castsi128_pd(_mm_add_epi64(_mm_castpd_si128(lanes::Wide(a)), _mm_castpd_si128(lanes::Wide(b)))));
}
[[gnu::always_inline]] inline DoublePair AddBits(DoublePair a, DoublePair b) {
  return {_mm_castsi128_pd(_mm_add_epi64(_mm_castpd_si128(a.v), _mm_castpd_si128(b.v)))};
}
template <int n>
[[gnu::always_inline]] constexpr double ShiftBitsRight(double a) {
  if (std::is_constant_evaluated()) return lanes::OfBits(lanes::BitsOf(a) >> n);
  return lanes::Narrow(_mm_castsi128_pd(_mm_srli_epi64(_mm_castpd_si128(lanes::Wide(a)), n)));
}
template <int n>
[[gnu::always_inline]] inline DoublePair ShiftBitsRight(DoublePair a) {
  return {_mm_castsi128_pd(_mm_srli_epi64(_mm_castpd_si128(a.v), n))};
}
template <int n>
[[gnu::always_inline]] inline double ShiftBitsLeft(double a) {
  return lanes::Narrow(_mm_castsi128_pd(_mm_slli_epi64(_mm_castpd_si128(lanes::Wide(a)), n)));
}
template <int n>
[[gnu::always_inline]] inline DoublePair ShiftBitsLeft(DoublePair a) {
  return {_mm_castsi128_pd(_mm_slli_epi64(_mm_castpd_si128(a.v), n))};
}

inline constexpr std::uint64_t kSignBit = 0x8000000000000000u;
inline constexpr std::uint64_t kFractionMask = (std::uint64_t{1} << 52) - 1;
// Keeps the top 26 bits of a double (clears the low 27 bits of the fraction):
// the product of two such parts is exact.
inline constexpr std::uint64_t kHigh26Mask = 0xFFFFFFFFF8000000u;
// 1.5 * 2^52: adding it rounds a double below 2^51 to an integer, which then
// sits in the low bits of the sum's pattern.
inline constexpr double kRoundingShift = 0x1.8p52;
template <class L>
[[gnu::always_inline]] inline L Abs(L x) {
  return BitAndNot(ConstantBits<L, kSignBit>(), x);
}
template <class L>
[[gnu::always_inline]] inline L SignOf(L x) {
  return BitAnd(ConstantBits<L, kSignBit>(), x);
}
// -x, the sign bit flipped.
[[gnu::always_inline]] constexpr double Negate(double x) { return -x; }
[[gnu::always_inline]] inline DoublePair Negate(DoublePair x) {
  return BitXor(ConstantBits<DoublePair, kSignBit>(), x);
}

// Table keys: the low 32 bits of a pattern as an unsigned offset into a
// table, one per lane (unsigned, so that addressing needs no sign extension).
struct KeyPair {
  std::uint32_t lane0, lane1;
};
[[gnu::always_inline]] constexpr std::uint32_t LowWord(double a) {
  if (std::is_constant_evaluated()) return static_cast<std::uint32_t>(lanes::BitsOf(a));
  return static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_castpd_si128(lanes::Wide(a))));
}
[[gnu::always_inline]] inline KeyPair LowWord(DoublePair a) {
  const __m128i bits = _mm_castpd_si128(a.v);
  return {static_cast<std::uint32_t>(_mm_cvtsi128_si32(bits)),
          static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_shuffle_epi32(bits, 0xEE)))};
}
// The key's low bits: KeyAnd<mask>(k).
template <std::uint32_t mask>
[[gnu::always_inline]] inline KeyPair KeyAnd(KeyPair k) {
  return {k.lane0 & mask, k.lane1 & mask};
}
template <std::uint32_t mask>
[[gnu::always_inline]] constexpr std::uint32_t KeyAnd(std::uint32_t k) {
  return k & mask;
}

[[gnu::always_inline]] constexpr double Lookup(const double* table, std::uint32_t key) { return table[key]; }
[[gnu::always_inline]] inline DoublePair Lookup(const double* table, KeyPair key) {
  return {_mm_loadh_pd(_mm_load_sd(table + key.lane0), table + key.lane1)};
}

// True when the mask is set in every lane.
[[gnu::always_inline]] inline bool AllSet(double mask) { return (_mm_movemask_pd(lanes::Wide(mask)) & 1) != 0; }
[[gnu::always_inline]] inline bool AllSet(DoublePair mask) { return _mm_movemask_pd(mask.v) == 3; }

}  // namespace sondrel
