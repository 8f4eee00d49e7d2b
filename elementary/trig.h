// Sine and cosine, faithful (within 1 ulp) for every double, scalar and two
// lanes. Arguments below 512 in magnitude reduce by Cody-Waite steps inside
// the branch-free core; larger ones (and inf, NaN) take a reduction with the
// bits of 2/pi, scalar, and then the same evaluation.
#pragma once

#include <cstdint>

#include "elementary/double_pair.h"
#include "elementary/lanes.h"
#include "elementary/tables/trig_table.h"

namespace sondrel {

namespace trig_detail {

// |x| below this reduces in the core: k = round(32x/pi) then stays below 2^13,
// so that k times each 40-bit part of pi/32 is exact.
inline constexpr double kCoreLimit = 512.0;
// Entries of four doubles for k mod 64: the key is 4 (k mod 64), taken from
// the pattern of the rounded 32x/pi shifted left by 2.
inline constexpr std::uint32_t kKeyMask = 63 << 2;
inline constexpr int kCos = 0, kCosLow = 1, kSin26 = 2, kSinLow = 3;
// cos((k - 16) pi/32) = sin(k pi/32): the table read 48 entries on gives sines.
inline constexpr std::uint64_t kSineShift = 48;

// cos(k pi/32 + r) for |r + rLow| <= pi/64 (1 + 2^-20), r + rLow the reduced
// argument as a double-double and `key` = 4 (k mod 64) (for a sine, of k + 48). With
// C = cos(k pi/32), S = sin(k pi/32) from the table:
//   cos(a + r) = C - S r + [C (cos r - 1) - S (sin r - r + rLow)],
// where S r is split (S to 26 bits times the top 26 bits of r is exact) so
// that C - S_26 r_26 is summed exactly (C is 0 or at least sin(pi/32), above
// |S r|), and everything else is a tail at most r^2/2 of the result's size
// near C = ±1 and well below half an ulp in error everywhere. cos r - 1 and
// sin r - r are the Remez polynomials of the table header (errors 2^-71 and
// 2^-62 absolute).
template <class L, class Key>
[[gnu::always_inline]] inline L CosOfReduced(L r, L rLow, Key key) {
  const L rHigh = BitAnd(r, ConstantBits<L, kHigh26Mask>());
  const L rRest = r - rHigh;
  const L s = r * r;
  const L sinTail =
      (r * s) * (Constant<L, PatternOf(tables::kSinP0)>() +
                 s * (Constant<L, PatternOf(tables::kSinP1)>() + s * Constant<L, PatternOf(tables::kSinP2)>()));
  const L cosTail =
      s * (Constant<L, PatternOf(tables::kCosP0)>() +
           s * (Constant<L, PatternOf(tables::kCosP1)>() +
                s * (Constant<L, PatternOf(tables::kCosP2)>() + s * Constant<L, PatternOf(tables::kCosP3)>())));
  const L c = Lookup(tables::kTrigTable + kCos, key);
  const L cLow = Lookup(tables::kTrigTable + kCosLow, key);
  const L s26 = Lookup(tables::kTrigTable + kSin26, key);
  const L sLow = Lookup(tables::kTrigTable + kSinLow, key);
  const L product = s26 * rHigh;
  const L head = c - product;
  const L headError = (c - head) - product;
  const L sine = s26 + sLow;
  const L tail = ((cLow + c * cosTail) - sine * (rLow + sinTail)) - (s26 * rRest + sLow * r);
  return head + (headError + tail);
}

// x - k pi/32 for |x| < 512 as r + rLow (three-part Cody-Waite; the middle
// subtraction's error kept exactly), and k.
template <class L>
struct Reduced {
  L r, rLow;
  L shifted;  // k in the low bits of its pattern
};
template <class L>
[[gnu::always_inline]] inline Reduced<L> ReduceSmall(L x) {
  const L shifted = x * Constant<L, PatternOf(tables::kThirtyTwoOverPi)>() + Constant<L, PatternOf(kRoundingShift)>();
  const L k = shifted - Constant<L, PatternOf(kRoundingShift)>();
  const L r1 = x - k * Constant<L, PatternOf(tables::kPiOver32Part1)>();
  const L w = k * Constant<L, PatternOf(tables::kPiOver32Part2)>();
  const L r = r1 - w;
  const L rLow = ((r1 - r) - w) - k * Constant<L, PatternOf(tables::kPiOver32Part3)>();
  return {r, rLow, shifted};
}

template <class L>
[[gnu::always_inline]] inline L CosCore(L x) {
  const Reduced<L> red = ReduceSmall(x);
  return CosOfReduced(red.r, red.rLow, KeyAnd<kKeyMask>(LowWord(ShiftBitsLeft<2>(red.shifted))));
}

// sin x = sign(x) sin|x|, so that sin(-0) = -0 and the sine is odd bit for bit.
template <class L>
[[gnu::always_inline]] inline L SinCore(L x) {
  const L ax = Abs(x);
  const Reduced<L> red = ReduceSmall(ax);
  const L y =
      CosOfReduced(red.r, red.rLow,
                   KeyAnd<kKeyMask>(LowWord(ShiftBitsLeft<2>(AddBits(red.shifted, ConstantBits<L, kSineShift>())))));
  return BitXor(y, SignOf(x));
}

// The rare paths (elementary/trig_reduction.cpp): for |x| >= 512, inf and
// NaN, and for a pair with such a lane, lane by lane.
double CosLarge(double x);
double SinLarge(double x);
DoublePair CosByLanes(DoublePair x);
DoublePair SinByLanes(DoublePair x);

}  // namespace trig_detail

// cos(x) for any double; NaN for ±inf and NaN. Measured error below 0.53 ulp.
[[gnu::always_inline]] inline double Cos(double x) {
  if (!(Abs(x) < trig_detail::kCoreLimit)) return trig_detail::CosLarge(x);
  return trig_detail::CosCore(x);
}
// sin(x) for any double, sin(±0) = ±0; NaN for ±inf and NaN. Measured error
// below 0.53 ulp.
[[gnu::always_inline]] inline double Sin(double x) {
  if (!(Abs(x) < trig_detail::kCoreLimit)) return trig_detail::SinLarge(x);
  return trig_detail::SinCore(x);
}

// Cos and Sin of each lane, with exactly the bits of the scalar functions; a
// pair with a lane beyond the core's range goes lane by lane.
[[gnu::always_inline]] inline DoublePair Cos(DoublePair x) {
  if (!AllSet(LessMask(Abs(x), Constant<DoublePair, PatternOf(trig_detail::kCoreLimit)>())))
    return trig_detail::CosByLanes(x);
  return trig_detail::CosCore(x);
}
[[gnu::always_inline]] inline DoublePair Sin(DoublePair x) {
  if (!AllSet(LessMask(Abs(x), Constant<DoublePair, PatternOf(trig_detail::kCoreLimit)>())))
    return trig_detail::SinByLanes(x);
  return trig_detail::SinCore(x);
}

// cos(x) for x in [0, 2π), the angles of the modulation oscillator's phases
// (phase π/2^31 for a 32-bit phase): exactly Cos(x) there, without Cos's range
// test. It is Cos's core, whose reduction no cheaper one matches bit for bit;
// that core holds for |x| < 512, and beyond it this is no cosine.
[[gnu::always_inline]] inline double CosInFirstTurn(double x) { return trig_detail::CosCore(x); }
[[gnu::always_inline]] inline DoublePair CosInFirstTurn(DoublePair x) { return trig_detail::CosCore(x); }

}  // namespace sondrel
